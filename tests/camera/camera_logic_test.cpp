/*
 * Checks the camera window's pure helpers (labels, notices, list filters, file names, output
 * tables) and the paint-lag statistics with literal inputs, so no camera or window is needed. Most
 * tests walk a table of cases and stream the input into the assertion, so a failure names its row
 * and the remaining rows still run. The resolution tests chain two helpers, feeding the filtered
 * list into the preference choice. Only the latency test keeps state: it adds frames in paint
 * order and then queries the same object at later and later ticks.
 */
#include "camera/camera_logic.h"
#include "camera/paint_latency.h"

#include <gtest/gtest.h>

#include <limits>

namespace tl::camera {
namespace {

// With a maximum of 20 the factor runs linearly from 1 to 3, so each step adds 0.1: position 11
// gives 1 + 2 * 11 / 20 = 2.1. The label has two special forms: position 0 reads "0" rather than
// "x1", and whole factors drop the decimal, as in "x2". The last argument of ZoomLabel is the
// decimal separator.
TEST(Zoom, FactorAndLabelFollowTheTrackBar) {
    struct Case {
        int position;
        const char* label;
    };
    const Case cases[] = {{0, "0"},     {1, "x1.1"},  {5, "x1.5"}, {10, "x2"},
                          {11, "x2.1"}, {19, "x2.9"}, {20, "x3"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ZoomLabel(ZoomFactor(c.position, 20), "."), c.label) << c.position;
    }
    EXPECT_EQ(ZoomLabel(ZoomFactor(3, 20), ","), "x1,3");
    EXPECT_FLOAT_EQ(ZoomFactor(0, 20), 1.0f);
    EXPECT_FLOAT_EQ(ZoomFactor(20, 20), 3.0f);
}

TEST(StatusTexts, FrameSizeAndClock) {
    EXPECT_EQ(FrameSizeText(1280, 720), " 1280 x 720");
    EXPECT_EQ(ClockText(0), "00:00:00");
    EXPECT_EQ(ClockText(1), "00:00:01");
    EXPECT_EQ(ClockText(3661), "01:01:01");
    EXPECT_EQ(ClockText(24 * 3600 + 59), "00:00:59");  // hours wrap after 23
}

TEST(StatusTexts, SavedFileNoticeNamesTheFileAndItsFolder) {
    const struct {
        const char* path;
        const char* notice;
    } cases[] = {
        {"/home/u/Pictures/Camera Capture_00000003.png",
         "Saved Camera Capture_00000003.png in Pictures"},
        {"/home/u/Videos/output_0000000.mp4", "Saved output_0000000.mp4 in Videos"},
        // A dot in the folder's name belongs to the folder, not to the file.
        {"/home/u/my.pics/shot_00000000.jpg", "Saved shot_00000000.jpg in my.pics"},
        {"/shot_00000000.bmp", "Saved shot_00000000.bmp in /"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SavedFileNotice(c.path), c.notice) << c.path;
    }
}

// The rate is rounded before it is judged: 0.4 becomes 0 and the fps part is left out, just as for
// a rate of 0. NaN has to take that same path, since it has no whole value to print.
TEST(StatusTexts, RecordingNoticeGivesSizeAndWholeRate) {
    struct Case {
        int width, height;
        double rate;
        const char* notice;
    };
    const Case cases[] = {
        {960, 540, 30, "Recording at 960 x 540, 30 fps"},
        {1280, 720, 29.97, "Recording at 1280 x 720, 30 fps"},
        {640, 480, 14.5, "Recording at 640 x 480, 14 fps"},  // halves to even
        {640, 480, 15.5, "Recording at 640 x 480, 16 fps"},
        {3840, 2160, 0.4, "Recording at 3840 x 2160"},  // not measured yet
        {3840, 2160, 0, "Recording at 3840 x 2160"},
        {896, 504, std::numeric_limits<double>::quiet_NaN(), "Recording at 896 x 504"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordingNotice(c.width, c.height, c.rate), c.notice) << c.rate;
    }
}

TEST(CameraList, VirtualDevicesAreNotListed) {
    const std::vector<std::string> names = {"OBS Virtual Camera", "HD Webcam", "Logi Capture",
                                            "screen-capture-recorder", "obs virtual camera"};
    // The test is case-sensitive: only exact markers are dropped.
    EXPECT_EQ(FilterCameraNames(names),
              (std::vector<std::string>{"HD Webcam", "obs virtual camera"}));
}

TEST(ResolutionList, OnlyYuy2AndMjpgWithTheirPositions) {
    const auto entries = FilterResolutions(
        {"640*480  (RGB )", "640*480  (YUY2)", "1280*720  (MJPG)", "1920*1080  (I420)"});
    // The size is asserted fatally because the lines below index into the list.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "640*480  (YUY2)");
    // Positions refer to the unfiltered list: the dropped RGB entry held 0, so the first kept
    // entry reports 1.
    EXPECT_EQ(entries[0].position, 1);
    EXPECT_EQ(entries[1].position, 2);
}

// The result is -1 when nothing matches. Every format in these cases passes the filter, so an
// entry's original position and its index in the filtered list are the same number here.
TEST(ResolutionList, PreferredResolution) {
    struct Case {
        std::vector<std::string> formats;
        int expected;
    };
    const Case cases[] = {
        {{"640*480  (YUY2)", "1280*720  (MJPG)", "1920*1080  (MJPG)"}, 2},
        {{"320*240  (YUY2)"}, -1},
        // The last matching entry wins.
        {{"1280*720  (YUY2)", "1280*720  (MJPG)", "640*480  (MJPG)"}, 1},
        // A plain substring test: "800" matches 1280*800 before "640" is tried, and "960"
        // matches 1280*960.
        {{"640*480  (YUY2)", "1280*800  (YUY2)"}, 1},
        {{"1280*960  (MJPG)", "640*480  (YUY2)"}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PreferredResolution(FilterResolutions(c.formats)), c.expected)
            << c.formats.front();
    }
}

// The last argument picks the type: 0 is png, 1 jpg, 2 bmp, and 3 yields an empty extension. The
// flag adds " motion" before the extension.
TEST(Snapshots, NamesByTypeAndTrigger) {
    EXPECT_EQ(SnapshotBaseName("/home/u/Pictures", false, 0),
              "/home/u/Pictures/Camera Capture.png");
    EXPECT_EQ(SnapshotBaseName("/p", true, 1), "/p/Camera Capture motion.jpg");
    EXPECT_EQ(SnapshotBaseName("/p", false, 2), "/p/Camera Capture.bmp");
    EXPECT_EQ(SnapshotExtension(3), "");
}

TEST(OutputTables, SizesQualitiesAndLists) {
    ASSERT_EQ(OutputFrameSizes().size(), 8u);
    EXPECT_EQ(OutputFrameSizes()[7].quality, 65);
    EXPECT_EQ(OutputFrameSizes()[1].width, 896);
    EXPECT_EQ(OutputBitrates()[2], "246");
    EXPECT_EQ(OutputBitrates()[6], "2400");
    EXPECT_EQ(OutputFrameRates()[1], "1 fps");
}

TEST(PaintLatency, MedianAndNinetyFifthPercentileOfTheLastSecond) {
    PaintLatency latency;
    EXPECT_EQ(latency.LastSecond(5000).count, 0);
    // 20 frames painted 10 ms apart with lags 1..20 ms, in shuffled order.
    const int lags[] = {7, 3, 20, 11, 1, 15, 9, 2, 18, 5, 13, 4, 19, 6, 10, 16, 8, 12, 17, 14};
    // The twenty additions end at 0xFFFFFFC8, 56 ticks short of the wrap; the later queries, 955
    // and 1001 ticks on, are the ones that cross it.
    std::uint32_t painted = 0xFFFFFF00u;  // across the wrap of the tick counter
    for (const int lag : lags) {
        painted += 10;
        latency.Add(painted - static_cast<std::uint32_t>(lag), painted);
    }
    const PaintLatency::Figures now = latency.LastSecond(painted);
    EXPECT_EQ(now.count, 20);
    EXPECT_EQ(now.median, 10);  // nearest rank: the 10th of 20
    EXPECT_EQ(now.p95, 19);     // the 19th of 20
    // A second later only the frames painted in the last second count.
    const PaintLatency::Figures later = latency.LastSecond(painted + 1000 - 45);
    // At 955 ticks after the last paint the frames are 955, 965, 975, 985 and 995 ms old, and the
    // sixth, at 1005, falls outside the window. At 1001 even the newest is too old.
    EXPECT_EQ(later.count, 5);
    EXPECT_EQ(latency.LastSecond(painted + 1001).count, 0);
}

}  // namespace
}  // namespace tl::camera
