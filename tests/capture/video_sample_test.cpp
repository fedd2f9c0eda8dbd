/*
 * Checks the pure helpers for device matching, format sorting and percent scaling with value
 * tables, then drives TVideoSample through its start, pause, resume, resize and stop states. The
 * fixture puts a simulated V4L2 layer under the framework, so no real camera is needed and the
 * tests can look at the device side as well: streaming state, control values, open descriptors and
 * mapped buffers. Samples arrive through a callback that records their sizes, and the tests poll
 * with WaitFor until enough have come in. A video must be started before its sizes, stream info or
 * properties mean anything.
 */
#include "capture/video_sample.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "capture/frame_conversion.h"
#include "capture/simulated_v4l2.h"
#include "capture/v4l2_capture.h"
#include "capture_test_support.h"

namespace tl::capture {
namespace {

using testing::WaitFor;

TEST(DeviceMatching, NamesAndPositions) {
    // The later entries are named after their one-based position, so Cam10 sits at index 9 while
    // "#9" gives index 8. The blanks in " USB Cam " show that the listed names are trimmed too,
    // not only the requested one.
    std::vector<std::string> ten = {"Integrated Camera", " USB Cam "};
    for (int i = 3; i <= 10; ++i) {
        ten.push_back("Cam" + std::to_string(i));
    }
    const struct {
        std::string name;
        int expected;
    } cases[] = {
        {"", 0},     // empty selects the first device
        {"   ", 0},  // so does a blank one
        {"#1", 0},
        {"#2", 1},
        {"#9", 8},
        {"#10", -1},  // only one digit selects by position
        {"#0", -1},
        {"#11", -1},
        {"usb cam", 1},  // case and surrounding blanks do not matter
        {"  INTEGRATED camera\t", 0},
        {"Cam10", 9},
        {"Cam", -1},  // no prefix matching
        {"Integrated  Camera", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchCaptureDevice(ten, c.name), c.expected) << '"' << c.name << '"';
    }
    // "#10" is compared as a name, and a name wins over a later position.
    EXPECT_EQ(MatchCaptureDevice({"Cam", "#10"}, "#10"), 1);
    // Here both entries qualify for "#1", the first by position and the second by name. The
    // earlier entry wins, so a name match does not take general precedence.
    EXPECT_EQ(MatchCaptureDevice({"Cam", "#1"}, "#1"), 0);
    // The mirror case: entry 0 matches by name before position 2 is reached.
    EXPECT_EQ(MatchCaptureDevice({"#2", "Cam"}, "#2"), 0);
    // An empty name normally selects index 0, but with no devices there is nothing to select and
    // the result must be -1.
    EXPECT_EQ(MatchCaptureDevice({}, ""), -1);
}

// Copies exactly four characters and no terminator, so code must have at least four. Shorter codes
// are padded with a blank, as in "RGB ".
TFormatInfo Format(int w, int h, const char* code) {
    TFormatInfo f;
    f.Width = w;
    f.Height = h;
    std::copy_n(code, 4, f.FourCC.begin());
    return f;
}

// Width is compared before height, not the area: 160*1200 comes first although it has more pixels
// than 320*240. The three 640*480 entries must keep their input order YUY2, MJPG, I420, which
// needs a stable sort.
TEST(FormatList, SortedBySizeKeepingTheDeviceOrderOfEqualSizes) {
    std::vector<TFormatInfo> formats = {
        Format(1280, 720, "YUY2"), Format(640, 480, "YUY2"),  Format(640, 360, "MJPG"),
        Format(640, 480, "MJPG"),  Format(320, 240, "RGB "),  Format(640, 480, "I420"),
        Format(1280, 720, "MJPG"), Format(160, 1200, "NV12"),
    };
    SortFormatList(formats);
    const std::vector<std::string> expected = {
        "160*1200  (NV12)", "320*240  (RGB )", "640*360  (MJPG)",  "640*480  (YUY2)",
        "640*480  (MJPG)",  "640*480  (I420)", "1280*720  (YUY2)", "1280*720  (MJPG)",
    };
    std::vector<std::string> lines;
    for (const TFormatInfo& f : formats) {
        lines.push_back(FormatListLine(f));
    }
    EXPECT_EQ(lines, expected);
}

// A tie goes to the even neighbour in both directions: 12.5 becomes 12 but 37.5 becomes 38. Plain
// rounding up would break the first of these, truncation the second.
TEST(PropertyPercent, RoundingHalfToEvenAndSteps) {
    const struct {
        int value, min, max, percent;
    } toPercent[] = {
        {0, -64, 64, 50}, {-64, -64, 64, 0}, {64, -64, 64, 100}, {1, 0, 8, 12},  // 12.5
        {3, 0, 8, 38},                                                           // 37.5
        {5, 5, 5, -1},  // an empty range has no percent view
    };
    for (const auto& c : toPercent) {
        EXPECT_EQ(ValueToPercent(c.value, c.min, c.max), c.percent) << c.value;
    }
    // The offset from min is rounded first and then cut down to a multiple of step. For 57 percent
    // of 2800..6500 the offset is 2109, cut to 2100, giving 4900; rounding to the nearest step
    // would give 4910. The default differs from the expected value in the in-range rows, so a
    // wrong fallback shows up.
    const struct {
        int percent, min, max, step, def, value;
    } toValue[] = {
        {50, 0, 255, 1, 7, 128},           // 127.5 -> 128
        {50, 0, 5, 1, 7, 2},               // 2.5 -> 2
        {57, 2800, 6500, 10, 4600, 4900},  // 2109 -> 2100 on the step grid
        {100, -64, 64, 1, 0, 64},
        {0, -64, 64, 1, 0, -64},
        {101, -64, 64, 1, 9, 9},  // outside 0..100: the default
        {-1, -64, 64, 1, 9, 9},
        {50, 0, 100, 0, 3, 50},  // a zero step counts as 1
    };
    for (const auto& c : toValue) {
        EXPECT_EQ(PercentToValue(c.percent, c.min, c.max, c.step, c.def), c.value) << c.percent;
    }
}

// Records delivered sample sizes for a test that polls while the stream runs.
struct CountingCallback {
    std::mutex mutex;  // protects sizes
    std::vector<int> sizes;
    std::atomic<int> count{0};
    // The returned function holds a bare this pointer, so the object must outlive the last
    // delivery made through it.
    TVideoSampleCallBack Get() {
        return [this](const std::uint8_t*, int& size, CaptureTime) {
            std::lock_guard lock(mutex);
            sizes.push_back(size);
            // Counted only after the size is stored, so a test that sees the new count also finds
            // that size through LastSize.
            ++count;
        };
    }
    // Returns 0 until the first sample arrives, which no expected sample size equals.
    int LastSize() {
        std::lock_guard lock(mutex);
        return sizes.empty() ? 0 : sizes.back();
    }
};

class VideoSampleTest : public ::testing::Test {
  protected:
    // Registers two devices in an order the tests rely on: "Other Camera" is #1 and the simulated
    // camera is #2. Only the second one's path is kept, so checks through path_ concern that
    // device.
    void SetUp() override {
        SimDeviceDescription other;
        other.card = "Other Camera";
        other.formats = {{V4L2_PIX_FMT_YUYV, {{160, 120}}, std::nullopt}};
        sim_.AddDevice(other, 0);
        SimDeviceDescription description = SimulatedV4l2::SimulatedCameraSpec();
        // The surrounding blanks let the tests check that the reported name is trimmed.
        description.card = " Simulated Camera ";
        description.framesPerSecond = 90;
        path_ = sim_.AddDevice(description, 1);
    }

    // Must stay ahead of framework_, which holds a pointer to it: members are built in this order
    // and destroyed in reverse.
    SimulatedV4l2 sim_;
    V4l2Framework framework_{{&sim_}};
    std::string path_;
};

TEST_F(VideoSampleTest, StartsByNameListsSortedSizesAndDeliversSamples) {
    // Preset to failure so that the check below proves the constructor wrote the result.
    int hr = kFail;
    TVideoSample sample(framework_, hr);
    EXPECT_EQ(hr, kOk);
    std::string selected = "old";
    ASSERT_EQ(sample.StartVideo("simulated camera", false, selected), kOk);
    EXPECT_EQ(selected, "Simulated Camera") << "trimmed friendly name";
    EXPECT_EQ(sample.GetPlayState(), TPLAYSTATE::PS_Running);

    std::vector<std::string> sizes;
    sample.GetListOfVideoSizes(sizes);
    const std::vector<std::string> expected = {
        "640*480  (YUY2)",   "640*480  (MJPG)",   "640*480  (RGB )",   "640*480  (I420)",
        "1280*720  (YUY2)",  "1280*720  (MJPG)",  "1920*1080  (MJPG)", "2560*1440  (MJPG)",
        "3840*2160  (YUY2)", "3840*2160  (MJPG)",
    };
    EXPECT_EQ(sizes, expected);
    // Each entry remembers its place in the device's own list.
    const std::vector<int> oindex = {0, 3, 8, 9, 1, 4, 5, 6, 2, 7};
    for (std::size_t i = 0; i < oindex.size(); ++i) {
        EXPECT_EQ(sample.FormatArr()[i].OIndex, oindex[i]);
    }

    CountingCallback cb;
    sample.SetCallBack(cb.Get());
    ASSERT_TRUE(WaitFor([&] { return cb.count.load() >= 3; }));
    // YUY2 takes two bytes per pixel, so a 640*480 sample has 614400 bytes.
    EXPECT_EQ(cb.LastSize(), 640 * 480 * 2);
    int w = 0, h = 0;
    std::uint32_t code = 1;
    ASSERT_EQ(sample.GetStreamInfo(w, h, code), kOk);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(code, FourCC('Y', 'U', 'Y', '2'));

    // Paused: no samples, but the size list stays.
    ASSERT_EQ(sample.PauseVideo(), kOk);
    // Pausing twice is accepted and reports success again, as does resuming twice below.
    EXPECT_EQ(sample.PauseVideo(), kOk);
    EXPECT_FALSE(sim_.Streaming(path_));
    sample.GetListOfVideoSizes(sizes);
    EXPECT_EQ(sizes.size(), expected.size());
    ASSERT_EQ(sample.ResumeVideo(), kOk);
    EXPECT_EQ(sample.ResumeVideo(), kOk);
    // Read after the resume, so the wait can only end on a sample counted from here on.
    const int before = cb.count.load();
    ASSERT_TRUE(WaitFor([&] { return cb.count.load() > before; }));

    // Stopped: the list is empty and pause/resume do nothing.
    ASSERT_EQ(sample.StopVideo(), kOk);
    sample.GetListOfVideoSizes(sizes);
    EXPECT_TRUE(sizes.empty());
    EXPECT_EQ(sample.PauseVideo(), kNothingDone);
    EXPECT_EQ(sample.ResumeVideo(), kNothingDone);
}

TEST_F(VideoSampleTest, DeviceSelection) {
    const struct {
        const char* name;
        int result;
        const char* selected;
    } cases[] = {
        {"", kOk, "Other Camera"},
        {"#2", kOk, "Simulated Camera"},
        {"  OTHER CAMERA ", kOk, "Other Camera"},
        {"#3", kFail, ""},
        {"Missing Camera", kFail, ""},
    };
    for (const auto& c : cases) {
        int hr = 0;
        TVideoSample sample(framework_, hr);
        // Preset so that the failing cases prove the name is cleared rather than left alone.
        std::string selected = "x";
        EXPECT_EQ(sample.StartVideo(c.name, false, selected), c.result) << c.name;
        EXPECT_EQ(selected, c.selected) << c.name;
    }
    // Each sample object was destroyed at the end of its loop pass, so failed starts must have
    // released their descriptors as well as successful ones.
    EXPECT_EQ(sim_.OpenDescriptors(), 0);
}

TEST_F(VideoSampleTest, ResolutionChangeRestartsTheStreamInTheNewFormat) {
    int hr = 0;
    TVideoSample sample(framework_, hr);
    std::string selected;
    ASSERT_EQ(sample.StartVideo("#2", false, selected), kOk);
    CountingCallback cb;
    // Set once only: the callback has to survive the restarts caused by the format changes below.
    sample.SetCallBack(cb.Get());

    // Index 4 is 1280*720 (YUY2), index 3 640*480 (I420).
    const struct {
        int index;
        int w, h;
        int sampleSize;
    } cases[] = {{4, 1280, 720, 1280 * 720 * 2}, {3, 640, 480, 640 * 480 * 3 / 2}};
    for (const auto& c : cases) {
        ASSERT_EQ(sample.SetVideoSizeByListIndex(c.index), kOk);
        EXPECT_EQ(sample.GetPlayState(), TPLAYSTATE::PS_Running);
        // The last recorded size stays that of the old format until the first new sample arrives,
        // so it is polled instead of compared at once. I420 takes one and a half bytes per pixel,
        // here 460800 bytes.
        ASSERT_TRUE(WaitFor([&] { return cb.LastSize() == c.sampleSize; }));
        int w = 0, h = 0;
        std::uint32_t code = 0;
        sample.GetStreamInfo(w, h, code);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }

    // Outside the list: nothing is done, the stream goes on as it was.
    for (int index : {-1, 10, 100}) {
        // The list has ten entries, so 9 is the last valid index and 10 the first one past it.
        EXPECT_EQ(sample.SetVideoSizeByListIndex(index), kNothingDone);
    }
    EXPECT_TRUE(sim_.Streaming(path_));

    // A refused change keeps the old format running.
    sim_.FailNextSetFormat(EBUSY);
    // The device's error code comes back negated, distinct from kNothingDone for a bad index.
    EXPECT_EQ(sample.SetVideoSizeByListIndex(0), -EBUSY);
    EXPECT_EQ(sample.GetPlayState(), TPLAYSTATE::PS_Running);
    const int before = cb.count.load();
    // Waits for three further samples, so the size checked next belongs to a sample delivered
    // after the refusal.
    ASSERT_TRUE(WaitFor([&] { return cb.count.load() > before + 2; }));
    EXPECT_EQ(cb.LastSize(), 640 * 480 * 3 / 2);

    // While paused the format changes without starting the stream.
    ASSERT_EQ(sample.PauseVideo(), kOk);
    ASSERT_EQ(sample.SetVideoSizeByListIndex(0), kOk);
    EXPECT_EQ(sample.GetPlayState(), TPLAYSTATE::PS_Paused);
    EXPECT_FALSE(sim_.Streaming(path_));
}

TEST_F(VideoSampleTest, PropertiesInPercent) {
    int hr = 0;
    TVideoSample sample(framework_, hr);
    int percent = 0;
    EXPECT_EQ(sample.GetVideoPropAmpPercent(TVideoProperty::VP_Brightness, percent), kNothingDone)
        << "no device bound";
    std::string selected;
    ASSERT_EQ(sample.StartVideo("#2", false, selected), kOk);
    ASSERT_EQ(sample.SetVideoPropAmpPercent(TVideoProperty::VP_Brightness, 75), kOk);
    // On a range of -64 to 64, 75 percent is 96 above the minimum, which is 32.
    EXPECT_EQ(sim_.ControlValue(path_, V4L2_CID_BRIGHTNESS), 32);
    ASSERT_EQ(sample.GetVideoPropAmpPercent(TVideoProperty::VP_Brightness, percent), kOk);
    EXPECT_EQ(percent, 75);
    // A percentage outside 0..100 is no error: the call succeeds and writes the control's default.
    ASSERT_EQ(sample.SetVideoPropAmpPercent(TVideoProperty::VP_Brightness, 200), kOk);
    EXPECT_EQ(sim_.ControlValue(path_, V4L2_CID_BRIGHTNESS), 0) << "the default";

    int min = 0, actual = 0, flags = 0, def = 0, step = 0, max = 0;
    ASSERT_EQ(
        sample.GetVideoPropAmpEx(TVideoProperty::VP_Contrast, min, actual, flags, def, step, max),
        kOk);
    EXPECT_EQ(std::make_tuple(min, actual, flags, def, step, max),
              std::make_tuple(0, 32, kPropertyFlagsManual, 32, 1, 64));
    EXPECT_LT(sample.GetVideoPropAmpPercent(TVideoProperty::VP_ColorEnable, percent), 0);
    // On failure the output is overwritten with -1, so the 75 read earlier does not linger.
    EXPECT_EQ(percent, -1);
}

// The inner scope destroys the sample before the final checks, so they cover what its destructor
// releases after the device has vanished.
TEST_F(VideoSampleTest, UnplugWhileRunningEndsTheStreamAndTearsDownCleanly) {
    {
        int hr = 0;
        TVideoSample sample(framework_, hr);
        std::string selected;
        ASSERT_EQ(sample.StartVideo("#2", false, selected), kOk);
        CountingCallback cb;
        sample.SetCallBack(cb.Get());
        // Makes sure frames are really flowing before the device is pulled.
        ASSERT_TRUE(WaitFor([&] { return cb.count.load() >= 2; }));
        sim_.Unplug(path_);
        // The end of the stream is noticed some time after the unplug, hence the polling.
        ASSERT_TRUE(WaitFor([&] { return sample.StreamEnded(); }));
        // Changing the format of a device that is gone fails and does not hang.
        EXPECT_LT(sample.SetVideoSizeByListIndex(4), 0);
    }
    EXPECT_EQ(sim_.OpenDescriptors(), 0);
    EXPECT_EQ(sim_.MappedBuffers(), 0);
}

}  // namespace
}  // namespace tl::capture
