// What the camera window tells beside its controls: the whole texts of its drop-down
// lists, the size and rate a recording is made at, and where to change them.

#include <QAbstractItemView>
#include <QComboBox>
#include <QPushButton>
#include <QStyle>
#include <utility>

#include "camera/camera_logic.h"
#include "camera/main_window.h"
#include "camera/video_finishing.h"
#include "capture/video_image.h"

namespace tl::camera {

void TForm1::ShowWholeListTexts() {
    for (auto [list, hint] :
         {std::pair{camerascb, "Select camera"}, std::pair{resolutionscb, "Select resolution"}}) {
        // The column is narrow: the open list takes the width of its longest entry (never
        // less than the box), so that "3840*2160  (MJPG)" is read whole.
        QAbstractItemView* view = list->view();
        const int scrollBar = list->count() > list->maxVisibleItems()
                                  ? view->style()->pixelMetric(QStyle::PM_ScrollBarExtent)
                                  : 0;
        view->setMinimumWidth(view->sizeHintForColumn(0) + 2 * view->frameWidth() + scrollBar);
        const QString text = list->currentText();
        list->setToolTip(text.isEmpty() ? QString(hint) : QString(hint) + "\n" + text);
    }
}

QString TForm1::RecordButtonHint(bool trigger) {
    return QString(trigger ? "Trigger a motion detect recording" : "Record video") +
           " (Ctrl+R)\nSize and frame rate: Options, \"Output frame size\" and \"Frame rate\"";
}

void TForm1::ShowRecordingNotice(double rate) {
    // The size chosen in Options; "Same as input" is the frame's size.
    int width = lastbmp.Width();
    int height = lastbmp.Height();
    const std::vector<OutputFrameSize>& sizes = OutputFrameSizes();
    if (outputframesize >= 1 && outputframesize < static_cast<int>(sizes.size())) {
        width = sizes[static_cast<std::size_t>(outputframesize)].width;
        height = sizes[static_cast<std::size_t>(outputframesize)].height;
    }
    ShowNotice(QString::fromStdString(RecordingNotice(width, height, rate)));
}

}  // namespace tl::camera
