// Drives the real camera window with the simulated camera for a while under fault
// injection (the camera unplugged and plugged in again, other USB devices, resolution
// and camera changes, recordings, snapshots, the colour dialog, motion detection on and
// off, slow moves of finished recordings into a Videos folder on another file system when
// there is one, the camera slowed down by a long exposure, a disk that fills up and has room
// again, and at the end a logout's SIGTERM and SIGHUP during a recording) and checks what a user
// would notice: a crash (the sanitizers report it), a picture that does not come back, a
// recording that is not a stream of whole pictures of one size or that does not last as long as
// it was recorded, memory that keeps growing, descriptors that leak, a message box.
//
//   camera_soak [--seconds N] [--seed S]
//
// Prints the figures at the end; exits 1 when a check failed.
#include <linux/videodev2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camera/color_corrections_dialog.h"
#include "camera/main_window.h"
#include "camera/termination_signals.h"
#include "camera/video_finishing.h"
#include "capture/capture_framework.h"
#include "capture/simulated_v4l2.h"
#include "capture/usb_class.h"
#include "capture/video_image.h"
#include "common/bitmap.h"
#include "common/files.h"
#include "common/jpeg_codec.h"
#include "common/memory.h"

namespace {

using namespace tl;
using namespace tl::camera;

// The names of the process's threads.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

// The threads of Qt's thread pools ("Thread (pooled)"): each holds the eventfd of its event
// dispatcher until it has been idle for 30 s, and Qt's image code keeps a pool of its own,
// so how many live at a moment says nothing of a leak.
int PooledThreads() {
    const std::vector<std::string> names = ThreadNames();
    return static_cast<int>(std::count(names.begin(), names.end(), "Thread (pooled)"));
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}

// The open descriptors, less those of pooled threads.
int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n - PooledThreads();
}

// What the open descriptors are ("3: /dev/video0", "7: anon_inode:[eventfd]"), for a
// failure to name them.
std::string DescriptorNames() {
    std::string names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        names += (names.empty() ? "" : ", ") + e.path().filename().string() + ": " +
                 std::filesystem::read_symlink(e.path(), ec).string();
    }
    return names;
}

// The pictures of a stream file: whole JPEGs back to back, all of one size. Returns the
// number of pictures, or -1 with `why` set.
long CheckStream(const std::string& path, std::string& why) {
    std::string bytes;
    try {
        bytes = ReadFileBytes(path);
    } catch (const std::exception& e) {
        why = e.what();
        return -1;
    }
    JpegDecoder decoder;
    std::size_t pos = 0;
    long count = 0;
    int width = -1;
    int height = -1;
    while (pos < bytes.size()) {
        const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
        if (bytes.size() - pos < 4 || at(pos) != 0xFF || at(pos + 1) != 0xD8) {
            why = "no picture starts at offset " + std::to_string(pos);
            return -1;
        }
        std::size_t end = pos + 2;
        while (end + 1 < bytes.size() && !(at(end) == 0xFF && at(end + 1) == 0xD9)) {
            ++end;
        }
        if (end + 1 >= bytes.size()) {
            why = "the stream ends inside a picture";
            return -1;
        }
        Bitmap picture;
        try {
            decoder.Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()) + pos, end + 2 - pos,
                           picture);
        } catch (const std::exception& e) {
            why = std::string("a picture does not decode: ") + e.what();
            return -1;
        }
        if (width >= 0 && (picture.Width() != width || picture.Height() != height)) {
            why = "pictures of two sizes";
            return -1;
        }
        width = picture.Width();
        height = picture.Height();
        ++count;
        pos = end + 2;
    }
    return count;
}

struct Figures {
    long operations = 0;
    long faults = 0;  // unplugs and foreign USB devices
    long replugs = 0;
    long recordingsVerified = 0;
    long picturesVerified = 0;
    double secondsVerified = 0;     // recorded time whose stream length was checked
    double worstDurationError = 0;  // the largest |length - recorded time| / recorded time
    long slowDowns = 0;             // exposures long enough to halve the camera's rate
    long diskFulls = 0;
    long residentBaseline = 0;
    std::vector<std::string> failures;
};

}  // namespace

int main(int argc, char** argv) {
    tl::OneHeapForAllThreads();  // as the program does
    int seconds = 60;
    unsigned seed = 1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--seconds") {
            seconds = std::atoi(argv[i + 1]);
        } else if (std::string(argv[i]) == "--seed") {
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        }
    }
    // A home of its own, so no settings, pictures or videos of the user are touched.
    std::string home = (std::filesystem::temp_directory_path() / "tarnlight-soak-XXXXXX").string();
    if (mkdtemp(home.data()) == nullptr) {
        return 2;
    }
    setenv("HOME", home.c_str(), 1);
    // Its temporary and state folders too: the window recovers whatever recordings it
    // finds there, and must not take the user's.
    const std::string temp = home + "/tmp";
    const std::string state = home + "/.local/state";
    std::filesystem::create_directories(temp);
    setenv("TMPDIR", temp.c_str(), 1);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    capture::EnableSimulatedCamera();
    auto& driver = capture::SharedSimulatedDriver();

    Figures figures;
    std::mt19937 random(seed);
    const auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };

    auto form = std::make_unique<TForm1>();
    // A child window of the camera window, as in the program; it goes first at the end.
    auto colorsOwner = std::make_unique<Tcolorcorrectionsform>(form.get());
    Tcolorcorrectionsform& colors = *colorsOwner;
    form->SetColorCorrections(&colors);
    form->ImagesFolder = home + "/Pictures";
    form->VideosFolder = home + "/Videos";
    // Videos on another file system when the machine has one (/dev/shm is a tmpfs): each
    // finished recording is then copied rather than renamed, as for a Videos folder on
    // another disk.
    std::string otherVideos;
    {
        struct stat homeStat {};
        struct stat shmStat {};
        std::string shm = "/dev/shm/tarnlight-soak-XXXXXX";
        if (::stat(home.c_str(), &homeStat) == 0 && ::stat("/dev/shm", &shmStat) == 0 &&
            homeStat.st_dev != shmStat.st_dev && mkdtemp(shm.data()) != nullptr) {
            otherVideos = shm;
            form->VideosFolder = otherVideos;
        }
    }
    // Moves take their time now and then, so that recordings start and stop while
    // others are still being finished.
    std::atomic<unsigned> moveSeed{seed};
    form->OnFinishingWork = [&moveSeed] {
        const unsigned r = moveSeed.fetch_add(7919) % 100;
        if (r < 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + r * 20));
        }
    };
    form->snapshotsound = false;
    form->outputframesize = 1;
    // The streams themselves are checked: no conversion, whatever ffmpeg the PATH has.
    form->ffmpeg.clear();
    // A disk that fills up now and then: the writers' writes fail as they would.
    std::atomic<bool> diskFull{false};
    form->RecordingWrite = [&diskFull](int fd, const void* data, std::size_t size) -> ssize_t {
        if (diskFull.load()) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    // What each recording covered when it stopped, by its stream file: its stream must
    // hold one picture per period of its rate for that time.
    // A recording that stops while the disk is full cannot have its last moments
    // written: its length is not checked.
    struct Covered {
        double seconds = 0;
        double rate = 0;
        bool diskFullAtStop = false;
    };
    std::map<std::string, Covered> covered;
    form->OnRecordingStopped = [&](const std::string& stream, double covering, FrameRate rate) {
        covered[stream] = {covering, rate.Value(), diskFull.load()};
    };
    std::string lastEnding;  // how the last recording ended, for a failure to say
    form->OnRecordingFinished = [&](const FinishOutcome& outcome, const WriterReport& report) {
        lastEnding = "kind " + std::to_string(static_cast<int>(outcome.kind)) + ", " +
                     std::to_string(report.written) + " pictures written, " + outcome.statusText +
                     outcome.error;
        if (outcome.kind == FinishOutcome::Kind::Empty) {
            // Stopped before its first picture: nothing may go into the Videos folder.
            if (report.written != 0) {
                figures.failures.push_back("a recording of " + std::to_string(report.written) +
                                           " pictures was taken for an empty one");
            }
            return;
        }
        if (outcome.kind == FinishOutcome::Kind::Kept || report.written < 0) {
            // A conversion the close cut short keeps its stream for the next start; a
            // stream recovered at start was not recorded by this run.
            return;
        }
        std::string why;
        const long pictures = CheckStream(outcome.path, why);
        const auto times = covered.find(report.path);
        if (pictures < 0) {
            figures.failures.push_back(outcome.path + ": " + why);
        } else if (pictures != report.written) {
            figures.failures.push_back(outcome.path + ": " + std::to_string(pictures) +
                                       " pictures, the writer wrote " +
                                       std::to_string(report.written));
        } else if (times == covered.end()) {
            figures.failures.push_back(outcome.path + ": no stop was reported for it");
        } else if (times->second.diskFullAtStop) {
            ++figures.recordingsVerified;
            figures.picturesVerified += pictures;
        } else {
            // As long as it was recorded, within 1 % and a picture and a half: the stream
            // ends with its last picture's period, and a picture captured up to 0.4 of a
            // period before its place takes it (the stream clock), so a picture captured
            // just before the stop can lengthen the stream by up to 1.4 periods (at 5
            // frames a second 21 pictures, 4.2 s, for 3.93 s recorded).
            const double length = static_cast<double>(pictures) / times->second.rate;
            const double error = std::abs(length - times->second.seconds);
            if (error > times->second.seconds * 0.01 + 1.5 / times->second.rate) {
                figures.failures.push_back(outcome.path + ": " + std::to_string(length) +
                                           " s of video for " +
                                           std::to_string(times->second.seconds) + " s recorded");
            }
            if (times->second.seconds >= 2.0) {
                figures.worstDurationError =
                    std::max(figures.worstDurationError, error / times->second.seconds);
            }
            figures.secondsVerified += times->second.seconds;
            ++figures.recordingsVerified;
            figures.picturesVerified += pictures;
        }
        if (times != covered.end()) {
            covered.erase(times);
        }
        std::filesystem::remove(outcome.path);
    };
    form->show();

    bool plugged = true;
    long long framesAtPlug = 0;
    qint64 pluggedAt = 0;
    QElapsedTimer clock;
    clock.start();
    const capture::UdevProperties usbStick = {{"ACTION", "add"},
                                              {"SUBSYSTEM", "usb"},
                                              {"DEVTYPE", "usb_device"},
                                              {"DEVNAME", "/dev/bus/usb/002/003"}};

    // Nothing here may ask the user anything: a message box counts as a failure.
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            figures.failures.push_back("a message box: " + modal->windowTitle().toStdString());
            modal->close();
        }
    });
    boxes.start(200);

    int descriptorsAtStart = -1;
    std::string namesAtStart;
    QTimer actions;
    QObject::connect(&actions, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (descriptorsAtStart < 0 && form->FramesShown() > 0) {
            descriptorsAtStart = OpenDescriptors();
            namesAtStart = DescriptorNames();
        }
        // Memory once the window has warmed up (its caches, the first recordings): after
        // a minute, or a third of a shorter run, so that the check at the end compares
        // with something also in the minute CI runs. Freed memory is handed back first,
        // as at the end, so that both figures are what is in use.
        if (figures.residentBaseline == 0 && now >= std::min<qint64>(60000, seconds * 1000LL / 3)) {
            ReturnFreedMemory();
            figures.residentBaseline = ResidentKiB();
        }
        // The picture must come back after every replug.
        if (plugged && form->FramesShown() <= framesAtPlug && now - pluggedAt > 20000) {
            figures.failures.push_back("no picture 20 s after the camera came back");
            framesAtPlug = form->FramesShown();  // report it once
        }
        if (now >= seconds * 1000LL) {
            actions.stop();
            return;
        }
        if (!form->DeferredWorkPending() && form->FramesShown() > 0) {
            ++figures.operations;
        }
        const int pick = std::uniform_int_distribution<int>(0, 99)(random);
        if (!plugged) {
            if (now - pluggedAt > 1500 && chance(30)) {
                driver.AddDevice(capture::SimulatedV4l2::SimulatedCameraSpec(), 0);
                plugged = true;
                pluggedAt = now;
                framesAtPlug = form->FramesShown();
                ++figures.replugs;
                if (chance(50) && form->USB) {
                    form->USB->DeviceChanged(usbStick);  // udev saw it too
                }
            }
            return;
        }
        if (pick < 5 && now - pluggedAt > 4000) {
            driver.Unplug("/dev/video0");
            plugged = false;
            pluggedAt = now;
            ++figures.faults;
        } else if (pick < 10 && form->USB) {
            ++figures.faults;
            form->USB->DeviceChanged(usbStick);
        } else if (pick < 20 && form->resolutionscb->count() > 0) {
            form->resolutionscb->setCurrentIndex(
                std::uniform_int_distribution<int>(0, form->resolutionscb->count() - 1)(random));
            form->resolutionscbChange();
        } else if (pick < 25) {
            form->camerascbChange();
        } else if (pick < 45) {
            form->recordbtn->click();
        } else if (pick < 55) {
            form->snapshotbtn->click();
        } else if (pick < 62) {
            form->settingsbtn->click();
            colors.brightspin->setValue(std::uniform_int_distribution<int>(-50, 50)(random));
            colors.huespin->setValue(std::uniform_int_distribution<int>(-20, 20)(random));
            if (chance(50)) {
                colors.cancelbtn->click();
            } else {
                colors.okbtn->click();
            }
        } else if (pick < 70) {
            form->detectmakevideo = chance(50);
            const bool wasRecording = form->recording;
            form->motiondetectcb->click();
            static_cast<void>(wasRecording);
        } else if (pick < 75) {
            form->sharpencb->setChecked(!form->sharpencb->isChecked());
            form->mirrorcb->setChecked(!form->mirrorcb->isChecked());
        } else if (pick < 80 && form->VideoImage) {
            // Low light: a manual exposure of 66.6 ms halves a 30 fps camera's rate;
            // automatic exposure brings it back.
            std::int64_t applied = 0;
            if (chance(50)) {
                form->VideoImage->SetCameraControl(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL,
                                                   applied);
                form->VideoImage->SetCameraControl(V4L2_CID_EXPOSURE_ABSOLUTE, 666, applied);
                ++figures.slowDowns;
            } else {
                form->VideoImage->SetCameraControl(V4L2_CID_EXPOSURE_AUTO,
                                                   V4L2_EXPOSURE_APERTURE_PRIORITY, applied);
            }
        } else if (pick < 83) {
            // The disk fills up, or has room again.
            diskFull = !diskFull.load();
            figures.diskFulls += diskFull.load() ? 1 : 0;
        }
    });
    actions.start(250);

    // At the end the program is told to end as a logout does: SIGTERM during a
    // recording closes the window the normal way, which finishes that recording.
    long signalled = 0;
    tl::camera::TerminationSignals terminationSignals([&](int) {
        ++signalled;
        form->close();
    });
    bool signalSent = false;
    long long framesAtRecord = 0;
    long verifiedBeforeSignal = 0;

    // Runs until the time is up, then lets the camera come back and every recording
    // finish before the last figures are taken.
    QTimer finish;
    QObject::connect(&finish, &QTimer::timeout, [&] {
        if (actions.isActive()) {
            return;
        }
        if (!plugged) {
            driver.AddDevice(capture::SimulatedV4l2::SimulatedCameraSpec(), 0);
            plugged = true;
            pluggedAt = clock.elapsed();
            framesAtPlug = form->FramesShown();
            return;
        }
        if (form->motiondetectcb->isChecked()) {
            form->motiondetectcb->click();
        }
        diskFull = false;
        if (!signalSent && form->FramesShown() > framesAtPlug + 3 && !form->DeferredWorkPending()) {
            if (!form->recording) {
                form->recordbtn->click();
                framesAtRecord = form->FramesShown();
                return;
            }
            // A recording that holds pictures: one stopped before its first is discarded,
            // as it should be, and there would be nothing to check.
            if (form->FramesShown() < framesAtRecord + 3) {
                return;
            }
            signalSent = true;
            verifiedBeforeSignal = figures.recordingsVerified;
            // A logout: SIGHUP right after SIGTERM is part of the same close.
            ::raise(SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::raise(SIGHUP);
            return;
        }
        if (signalSent && form->isHidden() && form->RecordingsFinishing() == 0) {
            app.quit();
        }
        if (clock.elapsed() > seconds * 1000LL + 120000) {
            figures.failures.push_back("the window did not settle within two minutes");
            app.quit();
        }
    });
    finish.start(500);
    app.exec();

    if (signalled != 1 || form->isVisible()) {
        figures.failures.push_back("SIGTERM did not close the window");
    }
    if (form->recording || form->RecordingsFinishing() != 0) {
        figures.failures.push_back("recordings were left unfinished at the close");
    } else if (figures.recordingsVerified <= verifiedBeforeSignal) {
        figures.failures.push_back("the recording running at SIGTERM was not finished (" +
                                   lastEnding + ")");
    }
    colorsOwner.reset();
    form.reset();
    // Descriptors and memory once the window is gone: what it held at the end (its camera,
    // the pictures of the size it last ran at) is no part of them, so a figure above the
    // one taken while it ran is what the run left behind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ReturnFreedMemory();
    const long residentEnd = ResidentKiB();
    const int descriptorsEnd = OpenDescriptors();
    if (descriptorsAtStart >= 0 && descriptorsEnd > descriptorsAtStart + 2) {
        figures.failures.push_back("descriptors: " + std::to_string(descriptorsAtStart) +
                                   " at start (" + namesAtStart + "), " +
                                   std::to_string(descriptorsEnd) + " at the end (" +
                                   DescriptorNames() + "; threads " + Joined(ThreadNames()) + ")");
    }
    if (figures.residentBaseline > 0 && residentEnd > figures.residentBaseline * 13 / 10 + 65536) {
        figures.failures.push_back("memory grew from " + std::to_string(figures.residentBaseline) +
                                   " KiB to " + std::to_string(residentEnd) + " KiB");
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    if (!otherVideos.empty()) {
        std::filesystem::remove_all(otherVideos, ec);
    }

    std::printf(
        "soak: %d s, %ld operations, %ld faults injected (%ld replugs, %ld slow-downs, %ld "
        "full disks), %ld recordings verified (%ld pictures, %.0f s recorded, lengths within "
        "%.2f %% of the recorded time from 2 s on, moved %s), RSS %ld KiB once warmed up, "
        "%ld KiB once the window was gone, descriptors %d at start, %d at the end, ended by "
        "SIGTERM and "
        "SIGHUP\n",
        seconds, figures.operations, figures.faults, figures.replugs, figures.slowDowns,
        figures.diskFulls, figures.recordingsVerified, figures.picturesVerified,
        figures.secondsVerified, figures.worstDurationError * 100,
        otherVideos.empty() ? "by rename" : "across file systems", figures.residentBaseline,
        residentEnd, descriptorsAtStart, descriptorsEnd);
    for (const std::string& f : figures.failures) {
        std::printf("soak: FAILED: %s\n", f.c_str());
    }
    return figures.failures.empty() ? 0 : 1;
}
