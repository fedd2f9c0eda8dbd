// Cameras coming and going under the camera window: the simulated driver behind the
// real V4L2 code, udev's reports fed to the window's notifier.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <cstring>
#include <memory>

#include "camera/camera_logic.h"
#include "camera/main_window.h"
#include "camera/video_finishing.h"
#include "capture/capture_framework.h"
#include "capture/simulated_v4l2.h"
#include "capture/usb_class.h"
#include "capture/v4l2_capture.h"
#include "capture/video_image.h"
#include "stream_test_support.h"
#include "support/temp_dir.h"
#include "window_test_support.h"

namespace tl::camera {
namespace {

using window_test::SettingsFolder;
using window_test::WaitUntil;

// What udev reports for any USB device plugged in: a camera, or a memory stick.
const capture::UdevProperties kUsbAdded = {{"ACTION", "add"},
                                           {"SUBSYSTEM", "usb"},
                                           {"DEVTYPE", "usb_device"},
                                           {"DEVNAME", "/dev/bus/usb/001/007"},
                                           {"ID_MODEL", "Flash_Disk"}};

class DeviceChangeTest : public window_test::WindowTest {
  protected:
    // Counts from the pictures already shown, so old ones prove nothing: with 10 shown at the call
    // it waits for the 13th, and gives false when the wait ends without it.
    static bool FramesFlow(TForm1& form) {
        const long long start = form.FramesShown();
        return WaitUntil([&] { return form.FramesShown() >= start + 3; });
    }
};

TEST_F(DeviceChangeTest, AUsbDeviceThatIsNoCameraLeavesThePictureRunning) {
    auto form = OpenWindow();
    // Kept only to compare addresses; it is not dereferenced, since a reopened camera would have
    // replaced the object.
    const capture::TVideoImage* frontEnd = form->VideoImage.get();
    int smallestWidth = form->lastbmp.Width();
    long long framesDuring = -1;
    const long long before = form->FramesShown();
    // Runs inside the event loops nested in the device change, the only time a picture that
    // vanished for a moment could be noticed. The minimum is kept, so a single empty bitmap in any
    // pass would leave 0.
    form->OnNestedLoop = [&](const char*) {
        smallestWidth = std::min(smallestWidth, form->lastbmp.Width());
    };
    form->USB->DeviceChanged(kUsbAdded);
    framesDuring = form->FramesShown() - before;
    EXPECT_EQ(form->VideoImage.get(), frontEnd) << "the camera was not reopened";
    EXPECT_GT(smallestWidth, 0) << "the picture never went away";
    EXPECT_GT(framesDuring, 0) << "frames went on during the device change";
    EXPECT_TRUE(FramesFlow(*form));
}

TEST_F(DeviceChangeTest, APluggedCameraIsListedAndTheChosenOneStaysOpenAtItsResolution) {
    auto form = OpenWindow();
    // The user picks a resolution other than the preferred one.
    const int small = form->resolutionscb->findText("640*480  (YUY2)");
    ASSERT_GE(small, 0);
    form->resolutionscb->setCurrentIndex(small);
    form->resolutionscbChange();
    // Frames of the new size must have arrived before the device change, otherwise the width
    // checks below could still be looking at the earlier resolution.
    ASSERT_TRUE(WaitUntil([&] { return form->lastbmp.Width() == 640; }));
    const capture::TVideoImage* frontEnd = form->VideoImage.get();

    // A second camera that the list shows first.
    capture::SimDeviceDescription second = capture::SimulatedV4l2::SimulatedCameraSpec();
    // With a new first entry the open camera no longer has its old place in the list, so keeping
    // the chosen index would switch cameras; the choice has to follow the name.
    second.card = "Another Camera";
    auto& driver = capture::SharedSimulatedDriver();
    const std::string path = driver.AddDevice(second, 7);
    int widthWhileReopening = -1;
    form->OnNestedLoop = [&](const char* place) {
        if (std::strcmp(place, "DeviceChanged") == 0) {
            widthWhileReopening = form->lastbmp.Width();  // the last pass: lists refilled
        }
    };
    form->USB->DeviceChanged(kUsbAdded);
    // Taken off once the reopening is over, so the later nested loops no longer write the width
    // that is checked below.
    form->OnNestedLoop = nullptr;
    EXPECT_NE(form->VideoImage.get(), frontEnd) << "the lists were refilled";
    EXPECT_EQ(widthWhileReopening, 0) << "no snapshot of the old picture meanwhile";
    EXPECT_EQ(form->camerascb->count(), 2);
    EXPECT_EQ(form->camerascb->currentText(), "Simulated Camera");
    EXPECT_EQ(form->resolutionscb->currentText(), "640*480  (YUY2)");
    EXPECT_TRUE(FramesFlow(*form));
    EXPECT_EQ(form->lastbmp.Width(), 640);

    // Now the camera that is not in use goes: the list shrinks from two to one, and the chosen
    // resolution must outlive this refill as well.
    driver.Unplug(path);
    form->USB->DeviceChanged(kUsbAdded);
    EXPECT_EQ(form->camerascb->count(), 1);
    EXPECT_EQ(form->resolutionscb->currentText(), "640*480  (YUY2)");
}

TEST_F(DeviceChangeTest, UnplugDuringARecordingKeepsItAndReplugBringsThePictureBack) {
    auto form = OpenWindow();
    int finished = 0;
    WriterReport report;
    FinishOutcome outcome;
    form->OnRecordingFinished = [&](const FinishOutcome& o, const WriterReport& r) {
        ++finished;
        outcome = o;
        report = r;
    };
    form->outputframesize = 1;
    form->recordbtn->click();
    ASSERT_TRUE(form->recording);
    // Pictures must have gone by before the unplugging, because a recording stopped before its
    // first picture ends as an empty one and leaves no stream to check.
    ASSERT_TRUE(FramesFlow(*form));

    // The camera goes away without a word from udev: only its stream ends.
    auto& driver = capture::SharedSimulatedDriver();
    driver.Unplug("/dev/video0");
    // Finishing goes on after the recording has stopped, so the test waits for its callback; the
    // outcome and the report hold nothing useful before that.
    ASSERT_TRUE(WaitUntil([&] { return finished == 1; }));
    EXPECT_FALSE(form->recording);
    EXPECT_EQ(outcome.kind, FinishOutcome::Kind::MovedStream);
    // The stream was moved and not converted, so it can be cut into its pictures again, and their
    // number must be what the writer counted.
    const auto recorded = tl::testing::SplitStream(tl::testing::ReadBytes(outcome.path));
    EXPECT_GT(recorded.size(), 0u);
    EXPECT_EQ(static_cast<long long>(recorded.size()), report.written);
    EXPECT_TRUE(WaitUntil([&] { return form->sbPanels[0]->text() == " No cameras found"; }));

    // Plugged in again: the picture comes back by itself.
    driver.AddDevice(capture::SimulatedV4l2::SimulatedCameraSpec(), 0);
    // No device report is sent here, so the window has to find the camera without one. The first
    // wait ends when a picture exists, the second shows that more follow.
    EXPECT_TRUE(WaitUntil([&] { return form->lastbmp.Width() > 0; }));
    EXPECT_TRUE(FramesFlow(*form));
    EXPECT_EQ(form->camerascb->currentText(), "Simulated Camera");
}

TEST(NoCamera, TheMessageTellsAMissingPermissionFromAMissingCamera) {
    capture::SimulatedV4l2 sim;
    capture::SimDeviceDescription locked = capture::SimulatedV4l2::SimulatedCameraSpec();
    locked.accessDenied = true;
    sim.AddDevice(locked, 0);
    // The framework runs on the simulated driver without any window. A device that refuses access
    // is left out of the list of cameras but remembered by its path, and that path is what selects
    // the message.
    capture::V4l2Framework framework({&sim});
    std::vector<capture::DeviceEntry> devices;
    framework.EnumerateDevices(devices);
    EXPECT_TRUE(devices.empty());
    ASSERT_EQ(framework.DeniedDevices(), std::vector<std::string>{"/dev/video0"});

    const NoCameraMessage denied = NoCameraText(framework.DeniedDevices(), true);
    EXPECT_EQ(denied.text, "Permission denied on /dev/video0");
    EXPECT_NE(denied.detail.find("\"video\" group"), std::string::npos);
    // A search backwards from position 0 can match only at the very start, so the detail must
    // begin with this sentence; the call above passed true.
    EXPECT_EQ(denied.detail.rfind("Application will terminate.", 0), 0u);

    // With no denied path the text speaks of a missing camera, and the detail names the option
    // that starts the program without one.
    const NoCameraMessage none = NoCameraText({}, false);
    EXPECT_EQ(none.text, "No video device found.");
    EXPECT_NE(none.detail.find("tarnlight --simulated-camera"), std::string::npos);
}

}  // namespace
}  // namespace tl::camera
