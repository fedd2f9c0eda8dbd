// The zoom's crop and stretch and the 24 <-> 32-bit copies of the frame pipeline.
#include <gtest/gtest.h>

#include <stdexcept>

#include "imaging/stretch.h"
#include "imaging/working_picture.h"
#include "imaging/zoom.h"

namespace tl::imaging {
namespace {

// Maps position 0 to factor 1.0, 10 to 2.0 and 20 to 3.0. The division is done in double, since 10
// / 20 in int would give 0.
float ZoomAt(int position) {
    return static_cast<float>(static_cast<double>(position) / 20 * 2.0 + 1.0);
}

TEST(Zoom, CropIsTheCentreOfTheFrame) {
    // At factor 3 the crop is 640 / 3 by 480 / 3, and its corner is the frame's centre less half
    // the crop: 240 - 80 = 160 down. Across, the half pixel decides between 213 and 214.
    const CropRect c = ZoomCrop(640, 480, ZoomAt(20));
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
    // Each crop pixel fills a 3 x 3 block, so target column 11 shows source column 4 + 11 / 3 = 7
    // and target row 8 shows source row 3 + 8 / 3 = 5.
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
    // work starts out empty and gets its size and format from CopyTo32, while the way back writes
    // through a view, so back needs its size and format beforehand.
    CopyTo32(frame.View(), work);
    ASSERT_EQ(work.Format(), PixelFormat::Bgra32);
    EXPECT_EQ(work.ScanLine(1)[4 * 4 + 3], 255);
    Bitmap back(5, 2, PixelFormat::Bgr24);
    CopyFrom32(work.View(), back.View(), false);
    EXPECT_EQ(back, frame);
    // Mirror: source columns 4, 3, 2, 1 spread over 5 columns; column 0 is not shown.
    CopyFrom32(work.View(), back.View(), true);
    // With 5 columns, column x comes from 4 - x * 4 / 5: x = 1 gives 4 - 0 = 4 again, x = 4 gives
    // 4 - 3 = 1. Only columns are reversed; row 1 keeps its green value of 1.
    const int expected[] = {4, 4, 3, 2, 1};
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(back.ScanLine(0)[x * 3], expected[x]) << x;
        EXPECT_EQ(back.ScanLine(1)[x * 3 + 1], 1);
    }
}

TEST(WorkingPicture, FastRowsMatchAPlainTranscriptionAtEveryWidth) {
    // Rows of 1 to 70 pixels fall below, on and just beyond blocks of 16, 32 and 64, so a mistake
    // in handling the pixels left over after whole blocks shows up.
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
                    // For w = 70 and x = 69 the source column is 69 - 69 * 69 / 70 = 69 - 68 = 1;
                    // a width of 1 gives column 0.
                    ASSERT_EQ(mirrored.ScanLine(y)[x * 3 + c], frame.ScanLine(y)[sx * 3 + c])
                        << w << " " << x;
                }
            }
        }
    }
}

// The picture area's shrink into 32 bits shows the pixels the 24-bit stretch picks.
TEST(Stretch, IntoThirtyTwoBitsPicksThePixelsOfTheSameSizeStretch) {
    const struct {
        int sw, sh, tw, th;
    } cases[] = {{97, 61, 31, 17}, {3840 / 8, 2160 / 8, 891 / 8, 501 / 8}, {5, 4, 13, 11}};
    for (const auto& c : cases) {
        Bitmap from(c.sw, c.sh, PixelFormat::Bgr24);
        for (std::size_t i = 0; i < from.ByteSize(); ++i) {
            from.Data()[i] = static_cast<std::uint8_t>(i * 37 + 11);
        }
        Bitmap same(c.tw, c.th, PixelFormat::Bgr24);
        // The stretch that keeps the 24-bit format is the reference here, so this test shows that
        // both pick the same pixels, not that the pick itself is right.
        StretchNearest(from.View(), same.View());
        Bitmap wide(c.tw, c.th, PixelFormat::Bgra32);
        StretchNearestTo32(from.View(), wide.View());
        for (int y = 0; y < c.th; ++y) {
            for (int x = 0; x < c.tw; ++x) {
                const std::uint8_t* a = same.ScanLine(y) + x * 3;
                const std::uint8_t* b = wide.ScanLine(y) + x * 4;
                ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && b[3] == 255)
                    << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th << " at " << x << ","
                    << y;
            }
        }
    }
    Bitmap gray(4, 4, PixelFormat::Gray8);
    Bitmap target(2, 2, PixelFormat::Bgra32);
    EXPECT_THROW(StretchNearestTo32(gray.View(), target.View()), std::invalid_argument);
}

}  // namespace
}  // namespace tl::imaging
