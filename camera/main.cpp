#include <sys/resource.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/pulse_server.h"
#include "camera/color_corrections_dialog.h"
#include "camera/frame_writer.h"
#include "camera/main_window.h"
#include "camera/options_dialog.h"
#include "camera/single_instance.h"
#include "camera/termination_signals.h"
#include "capture/capture_framework.h"
#include "capture/video_image.h"
#include "common/command_line.h"
#include "common/memory.h"
#include "common/qt/folders.h"
#include "common/qt/gui_helpers.h"

namespace {

const char kUsage[] =
    "[--simulated-camera] [--log-fps] [--measure-pipeline] [--measure-1080p] "
    "[--measure-recording]";
const char kHelp[] =
    "Shows a camera's live picture, takes snapshots, records video and acts on motion.\n"
    "\n"
    "  --simulated-camera  add \"Simulated Camera\", a simulated V4L2 device, to the\n"
    "                      camera list (for trying the program without a camera)\n"
    "  --log-fps           print the shown and the camera's frame rate once a second,\n"
    "                      with the frames' lag from camera to screen and the CPU use\n"
    "  --measure-pipeline  turn every per-frame step on, for measuring with --log-fps\n"
    "  --measure-1080p     switch to 1920 x 1080 MJPG once the camera is open, for\n"
    "                      measuring with --log-fps on a camera that offers more\n"
    "  --measure-recording record once the camera's rate is measured, at that rate and\n"
    "                      the output size chosen in Options, for measuring with\n"
    "                      --log-fps\n"
    "  -h, --help          show this help and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "Qt's own options (-platform, -style, -display, ...) are passed on to Qt.\n"
    "Only one tarnlight runs at a time: a second start brings the first to the front.\n"
    "Settings: ~/.config/KestrinSoftware/kxcamera/kxcamera.ini\n"
    "Manual: the Help button, or man tarnlight\n";
const char kVersion[] = "tarnlight " TL_VERSION
                        "\n"
                        "Copyright (C) 2026 The Tarnlight developers\n"
                        "MIT License: the LICENSE file, or /usr/share/doc/tarnlight/copyright\n";

// The process's processor time (all threads, user and system) and the wall clock.
struct ProcessClock {
    double cpuSeconds = 0;
    double wallSeconds = 0;
};

ProcessClock ReadProcessClock() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {
        seconds(usage.ru_utime) + seconds(usage.ru_stime),
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()};
}

}  // namespace

int main(int argc, char* argv[]) {
    tl::OneHeapForAllThreads();  // before any thread starts
    // Read before QApplication, which would need a display just to print the help, and
    // before any window, so that a mistyped option ends here with status 2.
    tl::CommandLine line =
        tl::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                             {"--simulated-camera", "--log-fps", "--measure-pipeline",
                              "--measure-1080p", "--measure-recording"},
                             0);
    const int answered = tl::AnswerCommandLine(
        line, {tl::ProgramName(argv[0], "tarnlight"), kUsage, kHelp, kVersion}, stdout, stderr);
    if (answered >= 0) {
        return answered;
    }
    std::vector<char*> toolkitArgv = tl::ToolkitArgv(argv[0], line);
    int toolkitArgc = static_cast<int>(toolkitArgv.size()) - 1;
    QApplication app(toolkitArgc, toolkitArgv.data());
    QApplication::setApplicationName(QStringLiteral("tarnlight"));
    // No application display name: Qt would append it to every window title.

    tl::camera::SingleInstance instance;
    if (!instance.Acquire()) {
        return 0;  // the running window has been asked to come forward
    }
    if (line.Has("--simulated-camera")) {
        tl::capture::EnableSimulatedCamera();
    }
    tl::SetProgramFolder(QCoreApplication::applicationFilePath().toStdString());
    tl::ApplyDarkStyle(app);

    tl::camera::TForm1 form;
    // Recordings take their sound through the desktop's sound server (PulseAudio, or
    // PipeWire's server of the same protocol); the simulated camera brings a microphone.
    std::shared_ptr<tl::audio::SoundServer> sound =
        std::make_shared<tl::audio::PulseSoundServer>("Tarnlight");
    if (line.Has("--simulated-camera")) {
        sound = tl::camera::WithSimulatedMicrophone(std::move(sound));
    }
    form.SoundServer = std::move(sound);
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
    if (line.Has("--measure-pipeline")) {
        form.sharpencb->setChecked(true);
        form.motiondetectcb->click();
        form.mirrorcb->setChecked(true);
        colors.brightspin->setValue(10);
        colors.redspin->setValue(140);
        colors.huespin->setValue(10);
    }

    // --measure-1080p: the largest resolution is chosen at the start; once the list is
    // there, 1920 x 1080 MJPG is chosen as a user would.
    QTimer resolutionTimer;
    if (line.Has("--measure-1080p")) {
        QObject::connect(&resolutionTimer, &QTimer::timeout, [&form, &resolutionTimer] {
            const int index = form.resolutionscb->findText(QStringLiteral("1920*1080  (MJPG)"));
            if (index >= 0 && form.lastbmp.Width() > 0) {
                resolutionTimer.stop();
                if (index != form.resolutionscb->currentIndex()) {
                    form.resolutionscb->setCurrentIndex(index);
                    form.resolutionscbChange();
                }
            }
        });
        resolutionTimer.start(100);
    }

    // --measure-recording: a recording at the camera's own rate and the output size chosen
    // in Options starts as if the record button had been pressed, once the camera's rate
    // has been measured: the first frames of a start come slowly (threads and buffers
    // being made) and would be the recording's and not the steady path's.
    QTimer recordingTimer;
    if (line.Has("--measure-recording")) {
        form.outputframerate = 0;
        QObject::connect(&recordingTimer, &QTimer::timeout, [&form, &recordingTimer] {
            if (form.lastbmp.Width() > 0 && !form.recording && form.VideoImage &&
                form.VideoImage->FramesPerSecond() > 0) {
                recordingTimer.stop();
                form.recordbtn->click();
            }
        });
        recordingTimer.start(500);
    }

    // --log-fps: one line a second with the shown frame rate, the skipped frames and the
    // running recording's queue, for measuring the live pipeline; then (after what
    // scripts read from the line's start) the time from a frame's arrival to its paint
    // over the last second and the process's share of one core.
    QTimer logTimer;
    if (line.Has("--log-fps")) {
        long long lastShown = 0;
        ProcessClock lastClock = ReadProcessClock();
        QObject::connect(&logTimer, &QTimer::timeout, [&form, lastShown, lastClock]() mutable {
            const long long shown = form.FramesShown();
            const ProcessClock clock = ReadProcessClock();
            const double wall = clock.wallSeconds - lastClock.wallSeconds;
            const double cpu =
                wall > 0 ? 100.0 * (clock.cpuSeconds - lastClock.cpuSeconds) / wall : 0.0;
            const tl::camera::PaintLatency::Figures latency = form.PaintLatencyLastSecond();
            std::printf(
                "shown %lld fps, camera %.1f fps, skipped %d, recording queue %zu (most %zu), "
                "latency median %d ms p95 %d ms, cpu %.0f%%\n",
                shown - lastShown, form.VideoImage ? form.VideoImage->FramesPerSecond() : 0.0,
                form.VideoImage ? form.VideoImage->FramesSkipped() : 0, form.RecordingQueueLength(),
                form.RecordingQueueHighWater(), latency.median, latency.p95, cpu);
            std::fflush(stdout);
            lastShown = shown;
            lastClock = clock;
        });
        logTimer.start(1000);
        // What each finished recording holds: with the camera's own rate, every camera
        // frame went in when nothing was repeated, dropped or lost.
        form.OnRecordingFinished = [](const tl::camera::FinishOutcome&,
                                      const tl::camera::WriterReport& report) {
            std::printf(
                "recorded %lld pictures: %lld repeated, %lld dropped, %lld lost, "
                "%lld as the camera sent them; queue at most %zu\n",
                report.written, report.repeated, report.dropped, report.lost, report.passedThrough,
                report.queueHighWater);
            std::fflush(stdout);
        };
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
    if (!instance.Warning().isEmpty()) {
        // Said where it is seen, not only in a terminal nobody may be reading.
        tl::ShowMessageBoxLater(&form, QStringLiteral("Tarnlight started without its lock"),
                                instance.Warning());
    }
    return QApplication::exec();
}
