// What the camera window keeps of the user's own choices from one start to the next,
// beside the options: the camera and its resolution, Mirror, Grayscale, Sharpen, the zoom
// and the snapshot delay. Read when the window is made, written whenever the options are.
//
// The camera is kept by the identity its kept controls use (the name of their settings
// section), so that a camera is the same one here as there. The list shows cameras by
// name only, and only an open camera tells its identity: the name finds the entry to open
// at the start, the identity then tells whether its kept resolution applies.

#include <QCheckBox>
#include <QComboBox>
#include <QSlider>
#include <algorithm>

#include "camera/main_window.h"
#include "capture/video_image.h"
#include "settings/ini_settings.h"

namespace tl::camera {
namespace {

const QString kSettings = QStringLiteral("Settings");

}  // namespace

void TForm1::ReadKeptChoices() {
    auto& ini = *IniSettings1;
    keptCamera = ini.readstring("Camera", "", kSettings);
    keptCameraName = ini.readstring("CameraName", "", kSettings);
    keptResolution = ini.readstring("Resolution", "", kSettings);
    mirrorcb->setChecked(ini.readbool("Mirror", false, kSettings));
    grayscalecb->setChecked(ini.readbool("Grayscale", false, kSettings));
    sharpencb->setChecked(ini.readbool("Sharpen", false, kSettings));
    // Setting the position runs the zoom's change handler, as a user's move would.
    zoomtrack->setValue(std::clamp(ini.readinteger("Zoom", 0, kSettings), zoomtrack->minimum(),
                                   zoomtrack->maximum()));
    snapshotdelay = std::clamp(ini.readinteger("SnapshotDelay", 0, kSettings), 0, 99);
}

void TForm1::WriteKeptChoices() {
    auto& ini = *IniSettings1;
    ini.writestring("Camera", keptCamera, kSettings);
    ini.writestring("CameraName", keptCameraName, kSettings);
    ini.writestring("Resolution", keptResolution, kSettings);
    ini.writebool("Mirror", mirrorcb->isChecked(), kSettings);
    ini.writebool("Grayscale", grayscalecb->isChecked(), kSettings);
    ini.writebool("Sharpen", sharpencb->isChecked(), kSettings);
    ini.writeinteger("Zoom", zoomtrack->value(), kSettings);
    ini.writeinteger("SnapshotDelay", snapshotdelay, kSettings);
}

void TForm1::SelectKeptCamera() {
    const int kept = keptCameraName.isEmpty() ? -1 : camerascb->findText(keptCameraName);
    if (kept >= 0) {
        const QSignalBlocker block(camerascb);
        camerascb->setCurrentIndex(kept);
    }
}

bool TForm1::KeptCameraOpen() {
    return !keptCamera.isEmpty() && CurrentCameraControlsSection() == keptCamera;
}

void TForm1::KeepCameraChoice(bool chosen) {
    if (closing_ || !VideoImage || !VideoImage->VideoRunning()) {
        return;
    }
    const QString identity = CurrentCameraControlsSection();
    if (identity.isEmpty() || (!chosen && !keptCamera.isEmpty() && identity != keptCamera)) {
        return;
    }
    keptCamera = identity;
    keptCameraName = camerascb->currentText();
    keptResolution = resolutionscb->currentText();
}

}  // namespace tl::camera
