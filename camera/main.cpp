#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QSpinBox>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "camera/color_corrections_dialog.h"
#include "camera/main_window.h"
#include "camera/options_dialog.h"
#include "camera/single_instance.h"
#include "camera/termination_signals.h"
#include "capture/capture_framework.h"
#include "capture/video_image.h"
#include "common/qt/folders.h"
#include "common/qt/gui_helpers.h"

namespace {

bool HasArgument(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tarnlight"));
    // No application display name: Qt would append it to every window title.

    tl::camera::SingleInstance instance;
    if (!instance.Acquire()) {
        return 0;  // the running window has been asked to come forward
    }
    if (HasArgument(argc, argv, "--simulated-camera")) {
        tl::capture::EnableSimulatedCamera();
    }
    tl::SetProgramFolder(QCoreApplication::applicationFilePath().toStdString());
    tl::ApplyDarkStyle(app);

    tl::camera::TForm1 form;
    tl::camera::Tcolorcorrectionsform colors(&form);
    form.SetColorCorrections(&colors);
    instance.OnBringToFront = [&form] {
        if (form.isMinimized()) {
            form.showNormal();
        }
        form.raise();
        form.activateWindow();
    };

    // --measure-pipeline: every per-frame step on (sharpen, motion highlight, all three
    // colour corrections, mirror), for measuring the live frame rate with --log-fps.
    if (HasArgument(argc, argv, "--measure-pipeline")) {
        form.sharpencb->setChecked(true);
        form.motiondetectcb->click();
        form.mirrorcb->setChecked(true);
        colors.brightspin->setValue(10);
        colors.redspin->setValue(140);
        colors.huespin->setValue(10);
    }

    // --log-fps: one line a second with the shown frame rate, the skipped frames and the
    // running recording's queue, for measuring the live pipeline.
    QTimer logTimer;
    if (HasArgument(argc, argv, "--log-fps")) {
        long long lastShown = 0;
        QObject::connect(&logTimer, &QTimer::timeout, [&form, lastShown]() mutable {
            const long long shown = form.FramesShown();
            std::printf(
                "shown %lld fps, camera %.1f fps, skipped %d, recording queue %zu (most %zu)\n",
                shown - lastShown, form.VideoImage ? form.VideoImage->FramesPerSecond() : 0.0,
                form.VideoImage ? form.VideoImage->FramesSkipped() : 0, form.RecordingQueueLength(),
                form.RecordingQueueHighWater());
            std::fflush(stdout);
            lastShown = shown;
        });
        logTimer.start(1000);
    }
    // A logout, a shutdown or Ctrl-C closes the window as its close button does, so a
    // running recording is finished first. A dialog waiting for an answer would hold the
    // close back, so open dialogs are cancelled first.
    tl::camera::TerminationSignals terminationSignals([&form](int) {
        for (int i = 0; i < 16; ++i) {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                break;
            }
            dialog->reject();
        }
        form.close();
    });
    form.show();
    return QApplication::exec();
}
