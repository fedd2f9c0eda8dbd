// The camera window's live picture: each new frame through the frame pipeline into the
// picture area, the once-a-second clock and the zoom control.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QRegion>
#include <QSlider>
#include <QTimer>
#include <cmath>

#include "camera/camera_logic.h"
#include "camera/color_corrections_dialog.h"
#include "camera/main_window.h"
#include "camera/window_internals.h"
#include "capture/video_image.h"
#include "common/geometry.h"
#include "common/qt/gui_helpers.h"
#include "common/qt/qimage_adapter.h"
#include "imaging/motion_detect.h"

namespace tl::camera {
namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

TVideoPaintBox::TVideoPaintBox(QWidget* parent) : QWidget(parent) {
    // It paints its whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName("VideoPaintBox");
}

void TVideoPaintBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (picture_ == nullptr || picture_->Empty()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    const QImage image = WrapAsQImage(picture_->View());
    const Rect d =
        ScaledDestination(0, 0, width(), height(), picture_->Width(), picture_->Height());
    // The bands beside the picture.
    const QRegion bands = QRegion(rect()) - QRegion(d.left, d.top, d.width, d.height);
    for (const QRect& r : bands) {
        painter.fillRect(r, Qt::black);
    }
    DrawScaled(&painter, rect(), &image, picture_->Width(), picture_->Height());
}

void TForm1::NewFrame() {
    if (closing_ || !VideoImage) {
        return;
    }
    HandlerScope scope(this, true);
    VideoImage->GetBitmap(fVideoBitmap);
    SetPanel(0, Q(FrameSizeText(fVideoBitmap.Width(), fVideoBitmap.Height())));
    ProcessFrame(fVideoBitmap);
    if (closing_) {
        return;
    }
    ++framesShown_;
    VideoPaintBox->update();
}

void TForm1::ProcessFrame(Bitmap& frame) {
    HandlerScope scope(this, true);
    // 1. Count; for the first 59 frames of every second let the GUI breathe.
    framect = framect == 2147483647 ? 0 : framect + 1;
    if (framect / 60 == 0 && !LetEventsThrough("ProcessFrame")) {
        return;
    }
    if (frame.Empty()) {
        return;
    }
    // 2.-10. The controls as they are now; the motion handlers may change them, and the
    // steps after motion then see them as those handlers left them.
    FrameSettings settings = CurrentFrameSettings();
    FrameHooks hooks;
    hooks.motionInitialized = [this] { MotionDetectorNeedsInit = false; };
    hooks.afterMotionEvents = [this](FrameSettings& s) {
        if (closing_) {
            return false;
        }
        // Zoom, sharpen and motion are done: what follows reads the controls anew.
        s = CurrentFrameSettings();
        return true;
    };
    hooks.record = [this](const Bitmap& processed) { QueueRecordingFrame(processed); };
    if (!pipeline_.Process(frame, settings, hooks)) {
        return;
    }
    // 11. The picture snapshots are taken from.
    lastbmp = frame;
    // 12. The requests of the colour corrections dialog have been carried out.
    if (Tcolorcorrectionsform* cc = colorcorrectionsform) {
        cc->dobrightcont = cc->dorgb = cc->dohsl = false;
    }
}

FrameSettings TForm1::CurrentFrameSettings() const {
    FrameSettings s;
    s.zoom = zoomtrack->value() > 0;
    s.zoomamt = zoomamt;
    s.sharpen = sharpencb->isChecked();
    s.motion = motiondetectcb->isChecked() && MotionDetector;
    s.highlight = highlightcb->isChecked();
    s.detector = MotionDetector.get();
    s.motionNeedsInit = MotionDetectorNeedsInit;
    s.grayscale = grayscalecb->isChecked();
    s.mirror = mirrorcb->isChecked();
    if (const Tcolorcorrectionsform* cc = colorcorrectionsform) {
        s.colorCorrections = true;
        s.brightness = cc->brightnessSetting;
        s.contrast = cc->contrastSetting;
        s.red = cc->redSetting;
        s.green = cc->greenSetting;
        s.blue = cc->blueSetting;
        s.hue = cc->huesetting;
        s.saturation = cc->satsetting;
        s.luminance = cc->lumsetting;
        s.dobrightcont = cc->dobrightcont;
        s.dorgb = cc->dorgb;
        s.dohsl = cc->dohsl;
    }
    return s;
}

void TForm1::Timer1Timer() {
    // A camera that is unplugged ends its stream; without udev nobody else says so, and
    // the picture would freeze. The end of the stream counts as a device change.
    if (!closing_ && VideoImage && VideoImage->VideoRunning() && VideoImage->StreamEnded()) {
        QTimer::singleShot(0, this, &TForm1::DeviceChanged);
    } else if (!closing_ && cameraDepth_ == 0 && shownOnce_ && camerascb->count() == 0 &&
               !CurrentCameraNames().isEmpty()) {
        // Without udev a camera plugged in is noticed here, while there is none.
        QTimer::singleShot(0, this, &TForm1::DeviceChanged);
    }
    const double fps = VideoImage ? VideoImage->FramesPerSecond() : 0.0;
    const long long rounded = std::llround(std::nearbyint(fps));
    SetPanel(1, rounded > 0 ? QString(" %1 fps").arg(rounded) : QString());
    if (recording) {
        ++numseconds;
        SetPanel(2, " Recording. . . " + Q(ClockText(numseconds)));
    }
    framect = 0;
}

void TForm1::zoomtrackChange() {
    zoomamt = ZoomFactor(zoomtrack->value(), zoomtrack->maximum());
    zoomnumlabel->setText(Q(ZoomLabel(zoomamt, QLocale().decimalPoint().toStdString())));
}

}  // namespace tl::camera
