// The camera window lets events through in the middle of its handlers (a pass of the
// event loop per frame, waits while a camera is switched or reopened, a snapshot series,
// a message box). These tests fire a close, a device change, a camera change and a
// resolution change from inside each of those places and check that the window neither
// touches freed memory (run them under AddressSanitizer) nor ends up in a state that
// does not match what it shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstring>
#include <memory>
#include <string>

#include "camera/camera_logic.h"
#include "camera/main_window.h"
#include "capture/capture_framework.h"
#include "capture/usb_class.h"
#include "capture/video_image.h"
#include "support/temp_dir.h"
#include "window_test_support.h"

namespace tl::camera {
namespace {

using window_test::SettingsFolder;
using window_test::WaitUntil;

enum class Fired { Close, DeviceChange, CameraChange, ResolutionChange };

const char* Name(Fired f) {
    switch (f) {
        case Fired::Close:
            return "close";
        case Fired::DeviceChange:
            return "device change";
        case Fired::CameraChange:
            return "camera change";
        case Fired::ResolutionChange:
            return "resolution change";
    }
    return "";
}

constexpr Fired kAll[] = {Fired::Close, Fired::DeviceChange, Fired::CameraChange,
                          Fired::ResolutionChange};

// " 640 x 480" for the entry "640*480  (YUY2)": what panel 0 shows for its frames.
QString PanelTextOf(const QString& entry) {
    const QString size = entry.section(' ', 0, 0);
    return " " + size.section('*', 0, 0) + " x " + size.section('*', 1, 1);
}

class ReentrancyTest : public window_test::WindowTest {
  protected:
    // Posts `event` so that the nested pass of the event loop that is about to run
    // delivers it.
    void Post(TForm1* form, Fired event) {
        QMetaObject::invokeMethod(
            form,
            [form, event] {
                switch (event) {
                    case Fired::Close:
                        form->close();
                        break;
                    case Fired::DeviceChange:
                        // What udev reports when a USB stick is plugged in.
                        if (form->USB) {
                            form->USB->DeviceChanged({{"ACTION", "add"},
                                                      {"SUBSYSTEM", "usb"},
                                                      {"DEVTYPE", "usb_device"},
                                                      {"DEVNAME", "/dev/bus/usb/001/009"},
                                                      {"ID_MODEL", "Flash_Disk"}});
                        }
                        break;
                    case Fired::CameraChange:
                        form->camerascbChange();
                        break;
                    case Fired::ResolutionChange: {
                        const int small = form->resolutionscb->findText("640*480  (YUY2)");
                        if (small >= 0) {
                            form->resolutionscb->setCurrentIndex(small);
                        }
                        form->resolutionscbChange();
                        break;
                    }
                }
            },
            Qt::QueuedConnection);
    }

    // A window whose hook fires `event` the first time the window lets events through at
    // `place` once `arm` says so.
    std::unique_ptr<TForm1> Window(const char* place, Fired event, bool* fired,
                                   std::function<bool(TForm1&)> arm = {}) {
        auto form = std::make_unique<TForm1>();
        form->ImagesFolder = pictures.Path().string();
        form->snapshotsound = false;
        TForm1* raw = form.get();
        form->OnNestedLoop = [this, raw, place, event, fired, arm](const char* at) {
            if (*fired || std::strcmp(at, place) != 0 || (arm && !arm(*raw))) {
                return;
            }
            *fired = true;
            Post(raw, event);
            // A message box waits for its button: press it a moment later.
            QTimer::singleShot(100, [] {
                if (QWidget* modal = QApplication::activeModalWidget()) {
                    modal->close();
                }
            });
        };
        return form;
    }

    // After the event: a closed window has let everything go; an open one shows frames
    // again, of the size its resolution list says.
    void ExpectSound(TForm1& form, Fired event) {
        if (event == Fired::Close) {
            ASSERT_TRUE(WaitUntil([&] { return !form.isVisible(); })) << "the window stays open";
            EXPECT_EQ(form.VideoImage, nullptr);
            EXPECT_EQ(form.USB, nullptr);
            WaitUntil([] { return false; }, 50);  // deferred deletions
            return;
        }
        long long seen = -1;
        ASSERT_TRUE(WaitUntil([&] {
            // A device change empties the picture until the camera is open again.
            if (form.DeferredWorkPending() || form.lastbmp.Width() == 0) {
                seen = -1;
                return false;
            }
            if (seen < 0) {
                seen = form.FramesShown();
            }
            return form.FramesShown() >= seen + 3;
        })) << "no frames after the "
            << Name(event) << ": pending " << form.DeferredWorkPending() << ", picture width "
            << form.lastbmp.Width() << ", frames " << form.FramesShown() << ", running "
            << (form.VideoImage && form.VideoImage->VideoRunning()) << ", skipped "
            << (form.VideoImage ? form.VideoImage->FramesSkipped() : -1) << ", received "
            << (form.VideoImage ? form.VideoImage->FramesReceived() : -1);
        EXPECT_EQ(form.camerascb->currentText(), "Simulated Camera");
        EXPECT_EQ(form.sbPanels[0]->text(), PanelTextOf(form.resolutionscb->currentText()));
        EXPECT_EQ(QString(" %1 x %2").arg(form.lastbmp.Width()).arg(form.lastbmp.Height()),
                  PanelTextOf(form.resolutionscb->currentText()));
    }

    // Opens a window, arms the hook at `place`, starts what reaches it and checks the
    // outcome, for each of the four events.
    void FireEverywhere(const char* place, const std::function<void(TForm1&)>& reach,
                        const std::function<bool(TForm1&)>& arm = {}) {
        for (Fired event : kAll) {
            SCOPED_TRACE(std::string(place) + ", " + Name(event));
            bool fired = false;
            bool armed = false;
            auto form =
                Window(place, event, &fired, [&](TForm1& f) { return armed && (!arm || arm(f)); });
            form->show();
            ASSERT_TRUE(WaitUntil(
                [&] { return form->FramesShown() >= 3 && !form->DeferredWorkPending(); }));
            armed = true;
            reach(*form);
            ASSERT_TRUE(WaitUntil([&] { return fired; })) << "never reached";
            ExpectSound(*form, event);
        }
    }
};

TEST_F(ReentrancyTest, WhileAFrameIsProcessed) {
    FireEverywhere("ProcessFrame", [](TForm1&) {});
}

TEST_F(ReentrancyTest, WhileTheCameraIsSwitched) {
    FireEverywhere("camerascbChange", [](TForm1& form) {
        QMetaObject::invokeMethod(
            &form, [&form] { form.camerascbChange(); }, Qt::QueuedConnection);
    });
}

TEST_F(ReentrancyTest, WhileAPluggedDeviceIsHandled) {
    FireEverywhere("DeviceChanged", [](TForm1& form) {
        form.USB->DeviceChanged({{"ACTION", "remove"},
                                 {"SUBSYSTEM", "usb"},
                                 {"DEVTYPE", "usb_device"},
                                 {"DEVNAME", "/dev/bus/usb/001/004"}});
    });
}

TEST_F(ReentrancyTest, WhileTheCameraIsOpened) {
    // The camera is opened when the window is first shown, and again after a switch.
    for (Fired event : kAll) {
        SCOPED_TRACE(Name(event));
        bool fired = false;
        auto form = Window("OpenCamera", event, &fired);
        form->show();
        ASSERT_TRUE(WaitUntil([&] { return fired; })) << "never reached";
        ExpectSound(*form, event);
    }
}

TEST_F(ReentrancyTest, WhileASnapshotSeriesStartsAndRuns) {
    const auto series = [](TForm1& form) {
        form.multicb->setChecked(true);
        form.snapshotbtn->click();
    };
    FireEverywhere("snapshotbtnClick", series);
    FireEverywhere("snapshottimerTimer", series);
}

TEST_F(ReentrancyTest, WhileAFailedSnapshotIsReported) {
    FireEverywhere("Could not save file", [this](TForm1& form) {
        // A folder that cannot be made: a file stands in its way.
        pictures.Touch("blocked");
        form.ImagesFolder = pictures / "blocked/pictures";
        form.snapshotbtn->click();
    });
}

TEST_F(ReentrancyTest, WhileAMotionSnapshotIsTakenInsideTheDetector) {
    // The simulated scene moves for 2 s of every 6; the snapshot taken when motion begins
    // runs inside the detector's own frame handling.
    FireEverywhere(
        "snapshotbtnClick",
        [](TForm1& form) {
            form.detectmakesnapshot = true;
            form.multicb->setChecked(true);
            form.motiondetectcb->click();
        },
        [](TForm1& form) { return form.detection; });
}

}  // namespace
}  // namespace tl::camera
