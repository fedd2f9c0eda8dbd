// The camera window's memory after a stay at 4K: the simulated camera shown at 640 x 480,
// then at 3840 x 2160, then at 640 x 480 again, with the resident size printed after
// `--seconds` (10 by default) at each. Exits with 1 when the size back at 640 x 480 is
// more than a quarter above the size before 4K. Not a test of the suite: a measurement
// for a quiet machine.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "camera/color_corrections_dialog.h"
#include "camera/main_window.h"
#include "capture/capture_framework.h"
#include "capture/video_image.h"
#include "common/memory.h"

namespace {

using namespace tl;

// Lets the window run (frames, paints, timers) for that long.
void RunFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Chooses a resolution as a user does; false when the camera does not offer it.
bool Choose(camera::TForm1& form, const char* text) {
    const int index = form.resolutionscb->findText(QString::fromLatin1(text));
    if (index < 0) {
        std::fprintf(stderr, "resolution_memory: no \"%s\" in the list\n", text);
        return false;
    }
    form.resolutionscb->setCurrentIndex(index);
    form.resolutionscbChange();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    OneHeapForAllThreads();  // as the program does
    int seconds = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--seconds") {
            seconds = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    // A home of its own, so no settings, pictures or videos of the user are touched.
    std::string home =
        (std::filesystem::temp_directory_path() / "tarnlight-memory-XXXXXX").string();
    if (mkdtemp(home.data()) == nullptr) {
        return 2;
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    const std::string temp = home + "/tmp";
    std::filesystem::create_directories(temp);
    setenv("TMPDIR", temp.c_str(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    capture::EnableSimulatedCamera();

    // The window opens a camera at its largest size unless a size is kept for it; the
    // kept choice makes the first size 640 x 480, so that nothing of 4K is held before.
    QString identity;
    {
        capture::TVideoImage probe;
        capture::CameraIdentity id;
        if (probe.VideoStart(QStringLiteral("Simulated Camera")) == capture::kOk &&
            probe.GetCameraIdentity(id) == capture::kOk) {
            identity = camera::CameraControlsSection(id);
        }
        probe.VideoStop();
    }
    const char* const small = "640*480  (MJPG)";
    const char* const large = "3840*2160  (MJPG)";

    int status = 0;
    {
        camera::TForm1 form;
        camera::Tcolorcorrectionsform colors(&form);
        form.SetColorCorrections(&colors);
        form.ffmpeg.clear();
        form.keptCamera = identity;
        form.keptCameraName = QStringLiteral("Simulated Camera");
        form.keptResolution = QString::fromLatin1(small);
        form.show();

        const int stay = seconds * 1000;
        RunFor(stay);
        const int firstWidth = form.lastbmp.Width();
        const long before = ResidentKiB();
        if (!Choose(form, large)) {
            return 2;
        }
        RunFor(stay);
        const int largeWidth = form.lastbmp.Width();
        const long at4k = ResidentKiB();
        if (!Choose(form, small)) {
            return 2;
        }
        RunFor(stay);
        const int lastWidth = form.lastbmp.Width();
        const long after = ResidentKiB();

        std::printf(
            "resident after %d s at each size: %ld KiB at %d wide, %ld KiB at %d wide, "
            "%ld KiB back at %d wide (%+.1f %% of the first)\n",
            seconds, before, firstWidth, at4k, largeWidth, after, lastWidth,
            100.0 * static_cast<double>(after - before) / static_cast<double>(before));
        if (firstWidth != 640 || largeWidth != 3840 || lastWidth != 640) {
            std::fprintf(stderr, "resolution_memory: the picture did not have the chosen size\n");
            status = 2;
        } else if (static_cast<double>(after) > 1.25 * static_cast<double>(before)) {
            status = 1;
        }
        form.close();
    }
    std::filesystem::remove_all(home);
    return status;
}
