// Snapshots of the camera window: single, in a series, after a countdown, from the
// motion detector, and the copy to the clipboard.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QPushButton>

#include "camera/camera_logic.h"
#include "camera/main_window.h"
#include "camera/window_internals.h"
#include "capture/video_image.h"
#include "common/error.h"
#include "common/image_files.h"
#include "common/paths.h"
#include "common/qt/folders.h"
#include "common/qt/gui_helpers.h"
#include "common/qt/qimage_adapter.h"
#include "common/sound.h"

namespace tl::camera {
namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QString CountdownNotice(int seconds) {
    return "Snapshot in " + QString::number(seconds);
}

}  // namespace

void TForm1::snapshotbtnClick(SnapshotSender sender) {
    // 1. A countdown is running.
    if (closing_ || snapshotdelaytimer.isActive()) {
        return;
    }
    HandlerScope scope(this, false);
    // 2. Series.
    if (multicb->isChecked() && sender != SnapshotSender::SeriesTimer) {
        if (snapshottimer.isActive()) {
            snapshottimer.stop();
            snapshotbtn->setText("Snapshot");
            return;
        }
        if (lastbmp.Width() == 0) {
            return;
        }
        snapshotbtn->setText("Stop snapshots");
        if (!LetEventsThrough("snapshotbtnClick")) {
            return;
        }
        snapshottimer.start();
    }
    // 3. Countdown.
    if (sender != SnapshotSender::DelayTimer && !multicb->isChecked() && snapshotdelay > 0) {
        if (lastbmp.Width() == 0) {
            return;
        }
        snapshotdelaytimer.setInterval(snapshotdelay * 1000);
        snapshotdelaytimer.start();
        snapshotbtn->setEnabled(false);
        delaycounter = snapshotdelay;
        countdowntimer.start();
        // Many desktops show the title small or not at all: the seconds left are in the
        // notice area too.
        ShowNotice(CountdownNotice(delaycounter));
        return;
    }
    // 4.-6. The picture.
    if (lastbmp.Width() == 0) {
        return;
    }
    const int type = saveastypecb->currentIndex();
    const std::string base = SnapshotBaseName(ImagesFolder, detection, type);
    std::string path = UniqueFileName(base, 8, 0);
    if (type >= 0 && type <= 2) {
        try {
            // The Pictures folder is often missing on a fresh Linux account.
            CreateFolders(ImagesFolder);
            const ImageFileType fileType = type == 0   ? ImageFileType::Png
                                           : type == 1 ? ImageFileType::Jpg
                                                       : ImageFileType::Bmp;
            // Never over a file that took the name meanwhile: the next number then.
            path = SaveNumberedImageFile(base, 8, 0, lastbmp.View(), fileType, 92);
            ShowNotice(Q(SavedFileNotice(path)));
            // The whole path on hover, for finding the file by hand.
            sbNotice->setToolTip(Q(path));
        } catch (const Error&) {
            if (OnNestedLoop) {
                OnNestedLoop("Could not save file");
            }
            ShowMessageBox("Could not save file", Q(path));
            if (closing_) {
                return;
            }
        }
    }
    // 7. Sound, also after a failed save; motion snapshots are silent.
    if (!detection && !SnapshotSoundFile.empty() && snapshotsound) {
        PlaySoundFile(SnapshotSoundFile);
    }
}

void TForm1::snapshottimerTimer() {
    if (closing_ || !multicb->isChecked()) {
        return;
    }
    HandlerScope scope(this, false);
    if (LetEventsThrough("snapshottimerTimer")) {
        snapshotbtnClick(SnapshotSender::SeriesTimer);
    }
}

void TForm1::snapshotdelaytimerTimer() {
    snapshotdelaytimer.stop();
    countdowntimer.stop();
    delaycounter = 0;
    snapshotbtn->setEnabled(true);
    setWindowTitle(savecaption);
    ShowNotice({});  // the saved picture's notice follows
    snapshotbtnClick(SnapshotSender::DelayTimer);
}

void TForm1::countdowntimerTimer() {
    --delaycounter;
    setWindowTitle(savecaption + "          " + QString::number(delaycounter));
    if (delaycounter > 0) {
        ShowNotice(CountdownNotice(delaycounter));
    }
}

void TForm1::CancelCountdown() {
    if (!snapshotdelaytimer.isActive()) {
        return;
    }
    snapshotdelaytimer.stop();
    countdowntimer.stop();
    delaycounter = 0;
    snapshotbtn->setEnabled(true);
    setWindowTitle(savecaption);
    ShowNotice("Snapshot cancelled");
}

void TForm1::CopyToClipboard() {
    if (!VideoImage) {
        return;
    }
    VideoImage->GetBitmap(fVideoBitmap);
    if (fVideoBitmap.Width() > 0) {
        QApplication::clipboard()->setImage(WrapAsQImage(fVideoBitmap).copy());
    }
}

}  // namespace tl::camera
