#include "camera/camera_logic.h"

#include <gtest/gtest.h>

namespace tl::camera {
namespace {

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

TEST(Zoom, CropIsTheCentreOfTheFrame) {
    const CropRect c = ZoomCrop(640, 480, ZoomFactor(20, 20));
    EXPECT_EQ(c.width, 213);  // 213.33
    EXPECT_EQ(c.height, 160);
    EXPECT_EQ(c.x, 214);  // 320 - 106.5 = 213.5, to even
    EXPECT_EQ(c.y, 160);
    const CropRect none = ZoomCrop(640, 480, 1.0f);
    EXPECT_EQ(none.width, 640);
    EXPECT_EQ(none.x, 0);
}

Bitmap Numbered(int w, int h) {
    // Each pixel's blue byte is its column, green its row: a stretch shows where every
    // target pixel came from.
    Bitmap b(w, h, PixelFormat::Bgr24);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            b.ScanLine(y)[x * 3] = static_cast<std::uint8_t>(x);
            b.ScanLine(y)[x * 3 + 1] = static_cast<std::uint8_t>(y);
            b.ScanLine(y)[x * 3 + 2] = 7;
        }
    }
    return b;
}

TEST(Zoom, StretchesTheCropOverTheWholeFrameAndFreesTheScratch) {
    Bitmap frame = Numbered(12, 9);
    Bitmap scratch;
    ApplyZoom(frame, 3.0f, scratch);  // crop 4 x 3 at (4, 3)
    EXPECT_EQ(scratch.Width(), 0);
    EXPECT_EQ(frame.Width(), 12);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 12; ++x) {
            EXPECT_EQ(frame.ScanLine(y)[x * 3], 4 + x / 3) << x << "," << y;
            EXPECT_EQ(frame.ScanLine(y)[x * 3 + 1], 3 + y / 3) << x << "," << y;
        }
    }
}

TEST(WorkingPicture, RoundTripAndMirror) {
    const Bitmap frame = Numbered(5, 2);
    Bitmap work;
    CopyTo32(frame.View(), work);
    ASSERT_EQ(work.Format(), PixelFormat::Bgra32);
    EXPECT_EQ(work.ScanLine(1)[4 * 4 + 3], 255);
    Bitmap back(5, 2, PixelFormat::Bgr24);
    CopyFrom32(work.View(), back.View(), false);
    EXPECT_EQ(back, frame);
    // Mirror: source columns 4, 3, 2, 1 spread over 5 columns; column 0 is not shown.
    CopyFrom32(work.View(), back.View(), true);
    const int expected[] = {4, 4, 3, 2, 1};
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(back.ScanLine(0)[x * 3], expected[x]) << x;
        EXPECT_EQ(back.ScanLine(1)[x * 3 + 1], 1);
    }
}

TEST(WorkingPicture, FastRowsMatchAPlainTranscriptionAtEveryWidth) {
    for (int w = 1; w <= 70; ++w) {
        Bitmap frame(w, 3, PixelFormat::Bgr24);
        for (std::size_t i = 0; i < frame.ByteSize(); ++i) {
            frame.Data()[i] = static_cast<std::uint8_t>(i * 131 + w);
        }
        Bitmap work;
        CopyTo32(frame.View(), work);
        Bitmap plain(w, 3, PixelFormat::Bgr24);
        Bitmap mirrored(w, 3, PixelFormat::Bgr24);
        CopyFrom32(work.View(), plain.View(), false);
        CopyFrom32(work.View(), mirrored.View(), true);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* s = frame.ScanLine(y) + x * 3;
                const std::uint8_t* d = work.ScanLine(y) + x * 4;
                ASSERT_TRUE(d[0] == s[0] && d[1] == s[1] && d[2] == s[2] && d[3] == 255)
                    << w << " " << x;
                // The reversed stretch: w-1 - floor(x * (w-1) / w).
                const int sx = w - 1 - x * (w - 1) / w;
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(plain.ScanLine(y)[x * 3 + c], s[c]) << w << " " << x;
                    ASSERT_EQ(mirrored.ScanLine(y)[x * 3 + c], frame.ScanLine(y)[sx * 3 + c])
                        << w << " " << x;
                }
            }
        }
    }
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
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "640*480  (YUY2)");
    EXPECT_EQ(entries[0].position, 1);
    EXPECT_EQ(entries[1].position, 2);
}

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

}  // namespace
}  // namespace tl::camera
