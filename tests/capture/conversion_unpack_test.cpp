// FrameConverter::Unpack: which samples it accepts, what each layout puts into the Frame
// bitmap and the gray bitmap, and real JPEG samples through libjpeg-turbo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "capture/frame_conversion.h"
#include "common/jpeg_codec.h"

namespace tl::capture {
namespace {

// Builds samples in memory, passes them through FrameConverter and compares the bitmaps with
// values worked out by hand, with the sample's own bytes or with a separate JpegDecoder. Output
// bitmaps are usually filled with this marker byte first, so a pixel that the conversion skipped,
// or wrote without leave, shows up in the comparison. Raw layouts are tested first, for size and
// then for content. The JPEG tests follow on a fixture that holds one encoder, one converter and
// both output bitmaps.
constexpr std::uint8_t kPrevious = 0x5A;

// A bitmap holding an earlier picture, so that a conversion that must not touch it, or
// must touch only part of it, can be checked.
Bitmap Previous(int width, int height, PixelFormat format) {
    Bitmap b(width, height, format);
    // The fill covers the whole buffer, including any bytes between the end of one row's pixels
    // and the start of the next.
    std::fill(b.Data(), b.Data() + b.ByteSize(), kPrevious);
    return b;
}

// The seed is fixed by the caller, so a failing case fails again with the same bytes on the next
// run. The distribution draws int because the standard does not allow it to be instantiated with
// an 8-bit type, hence the cast.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
        b = static_cast<std::uint8_t>(byte(rng));
    }
    return v;
}

// Smooth shading with an edge: compresses like a camera picture.
Bitmap Scene(int width, int height) {
    Bitmap b(width, height, PixelFormat::Bgr24);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = b.ScanLine(y) + 3 * x;
            // Integer division keeps each ramp inside a byte: blue runs from 40 to at most 189,
            // green from 60 to at most 179. At width 64 the last column gives 40 + 150 * 63 / 64 =
            // 187.
            p[0] = static_cast<std::uint8_t>(40 + 150 * x / width);
            p[1] = static_cast<std::uint8_t>(60 + 120 * y / height);
            // The vertical edge comes just past the middle: at width 64, column 32 still has red
            // 50 and column 33 has 220.
            p[2] = static_cast<std::uint8_t>(x > width / 2 ? 220 : 50);
        }
    }
    return b;
}

// Compares pixel bytes only, row by row through ScanLine, so row padding has no say in the result.
// A bitmap without rows passes, since there is nothing to contradict it.
bool AllPrevious(const Bitmap& b) {
    const auto rowBytes = static_cast<std::size_t>(b.Width()) * BytesPerPixel(b.Format());
    for (int y = 0; y < b.Height(); ++y) {
        const std::uint8_t* row = b.ScanLine(y);
        if (!std::all_of(row, row + rowBytes, [](std::uint8_t v) { return v == kPrevious; })) {
            return false;
        }
    }
    return true;
}

TEST(FourCC, TextAndUnknownCompressionDetail) {
    EXPECT_EQ(FourCCText(kFourCCRgb), "RGB");
    EXPECT_EQ(FourCCText(kFourCCYuy2), "YUY2");
    EXPECT_EQ(FourCCText(FourCC('H', '2', '6', '4')), "H264");
    EXPECT_EQ(FourCC('Y', 'U', 'Y', '2'), 0x32595559u);  // low byte = first character
    // 625920 bytes is 489 YUY2 rows of 1280 bytes, and 921599 is one byte short of a 640 x 480 RGB
    // picture; the table in the next test has both as refused samples.
    EXPECT_EQ(UnknownCompressionDetail(625920, kFourCCYuy2), "DataSize: 625920  FourCC: YUY2");
    EXPECT_EQ(UnknownCompressionDetail(921599, kFourCCRgb), "DataSize: 921599  FourCC: RGB");
}

// Each sample goes through Unpack; one that is not accepted leaves the Frame bitmap
// as it was, for the front end to write "Unknown compression" over.
TEST(FrameConverter, AcceptsOnlyWholePicturesOfTheStreamSize) {
    // Sizes follow from the layout: at 640 x 480 a packed picture is 640 * 2 * 480 = 614400 bytes,
    // a planar one 640 * 480 * 3 / 2 = 460800 and an RGB one 640 * 3 * 480 = 921600. Only the
    // packed layouts tolerate surplus bytes, and then the count of whole rows must be a multiple
    // of 4; planar and RGB sizes must match exactly.
    const struct {
        std::uint32_t fourcc;
        int width, height;
        std::size_t size;
        bool accepted;
    } cases[] = {
        {kFourCCYuy2, 640, 480, 614400, true},
        {kFourCCYuy2, 640, 480, 625920, false},  // 489 rows: not a multiple of 4
        {kFourCCYuy2, 640, 480, 655360, true},   // 512 rows
        {kFourCCYuy2, 640, 480, 614399, false},
        // More than the picture, and the whole rows (480) are a multiple of 4.
        {kFourCCYuy2, 640, 480, 614401, true},
        {kFourCCYuyv, 640, 480, 614400, true},
        {kFourCCYunv, 640, 480, 614400, true},
        {kFourCCI420, 640, 480, 460800, true},
        {kFourCCI420, 640, 480, 460801, false},
        {kFourCCIyuv, 640, 480, 460800, true},
        {kFourCCYv12, 640, 480, 460799, false},
        {kFourCCI420, 47, 33, 2326, true},  // (47 * 33 * 3) div 2
        {kFourCCRgb, 640, 480, 921600, true},
        {kFourCCRgb, 640, 480, 921599, false},
        {kFourCCRgb, 640, 480, 921600 + 4 * 480, false},  // padded rows are not a sample
        {kFourCCRgb, 47, 33, 4653, true},
        {FourCC('N', 'V', '1', '2'), 640, 480, 460800, false},
        {FourCC('H', '2', '6', '4'), 640, 480, 614400, false},
        {kFourCCYuy2, 0, 480, 614400, false},
        {kFourCCRgb, 640, -480, 921600, false},
    };
    FrameConverter converter;
    for (const auto& c : cases) {
        const std::string what = FourCCText(c.fourcc) + " " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " " + std::to_string(c.size);
        // The size check is called on its own and then again by way of Unpack, against the same
        // flag, so the two cannot drift apart unnoticed.
        EXPECT_EQ(SampleSizeAccepted(c.fourcc, c.width, c.height, c.size), c.accepted) << what;
        const auto sample = RandomBytes(c.size, 7);
        // A bitmap is needed even for the cases with width 0 or height -480, so the dimensions are
        // forced to at least 1 and the sign is dropped. For accepted cases this is exactly the
        // stream size.
        Bitmap frame =
            Previous(std::max(c.width, 1), std::max(std::abs(c.height), 1), PixelFormat::Bgr24);
        Bitmap gray;
        const UnpackResult result = converter.Unpack(c.fourcc, c.width, c.height, sample.data(),
                                                     sample.size(), false, frame, gray);
        EXPECT_EQ(result, c.accepted ? UnpackResult::Converted : UnpackResult::NotAccepted) << what;
        if (!c.accepted) {
            EXPECT_TRUE(AllPrevious(frame)) << what;
        }
    }
}

// With the driver's row length a padded sample is a whole picture, and a tight one is
// not; a row length shorter than the pixels need is no padding at all.
TEST(FrameConverter, PaddedSamplesAreWholeWithTheDriversRowLength) {
    // A padded RGB row here is 1920 + 4 = 1924 bytes and a padded YUY2 row 1280 + 128 = 1408. For
    // the planar layouts the row length is that of the luma plane and each chroma row takes half
    // of it: 704 * 480 + 2 * 352 * 240 = 506880. The row length 100 is below the 1920 that RGB
    // needs, so the tight size is accepted. The JPEG case passes with 5000 bytes, a size unrelated
    // to its row length.
    const struct {
        std::uint32_t fourcc;
        std::ptrdiff_t bytesPerLine;
        std::size_t size;
        bool accepted;
    } cases[] = {
        {kFourCCRgb, 1924, 1924 * 480, true},
        {kFourCCRgb, 1924, 921600, false},
        {kFourCCRgb, 100, 921600, true},
        {kFourCCYuy2, 1408, 1408 * 480, true},
        {kFourCCYuy2, 1408, 614400, false},
        {kFourCCYuy2, 1408, 1408 * 512, true},  // extra rows, a multiple of 4
        {kFourCCI420, 704, 704 * 480 + 2 * 352 * 240, true},
        {kFourCCYv12, 704, 704 * 480 + 2 * 352 * 240, true},
        {kFourCCI420, 704, 460800, false},
        {kFourCCI420, 640, 460800, true},
        {kFourCCMjpg, 1280, 5000, true},
    };
    for (const auto& c : cases) {
        // Only the size rule is exercised, so no sample bytes are needed. The row length is the
        // last argument, which the previous test leaves out to get the tight layout.
        EXPECT_EQ(SampleSizeAccepted(c.fourcc, 640, 480, c.size, c.bytesPerLine), c.accepted)
            << FourCCText(c.fourcc) << " " << c.bytesPerLine << " " << c.size;
    }
}

TEST(FrameConverter, NoDataIsNotAccepted) {
    FrameConverter converter;
    Bitmap frame = Previous(4, 2, PixelFormat::Bgr24);
    Bitmap gray;
    // 24 bytes is the right size for 4 x 2 RGB, so the null pointer is the only reason left to
    // refuse the sample.
    EXPECT_EQ(converter.Unpack(kFourCCRgb, 4, 2, nullptr, 24, false, frame, gray),
              UnpackResult::NotAccepted);
    EXPECT_TRUE(AllPrevious(frame));
}

TEST(FrameConverter, PackedSampleWithExtraRowsUsesTheFirstRows) {
    constexpr int kWidth = 640;
    constexpr int kHeight = 480;
    // 655360 bytes make 512 rows of 1280, so 32 rows of noise follow the picture.
    auto sample = RandomBytes(655360, 11);
    FrameConverter converter;
    Bitmap fromLong(kWidth, kHeight, PixelFormat::Bgr24);
    Bitmap fromExact(kWidth, kHeight, PixelFormat::Bgr24);
    Bitmap gray;
    ASSERT_EQ(converter.Unpack(kFourCCYuy2, kWidth, kHeight, sample.data(), sample.size(), false,
                               fromLong, gray),
              UnpackResult::Converted);
    // The same buffer is passed again with a length of exactly 480 rows. Equal results show that
    // the surplus rows neither shift nor scale the picture.
    ASSERT_EQ(converter.Unpack(kFourCCYuy2, kWidth, kHeight, sample.data(), 614400, false,
                               fromExact, gray),
              UnpackResult::Converted);
    EXPECT_TRUE(fromLong == fromExact);
    EXPECT_EQ(fromLong.Width(), kWidth);
    EXPECT_EQ(fromLong.Height(), kHeight);
}

// V4L2's BGR24 rows come top first like the Frame bitmap's, so row y lands on row y.
TEST(FrameConverter, RgbSampleIsCopiedUpright) {
    constexpr int kWidth = 47;
    constexpr int kHeight = 33;
    const auto sample = RandomBytes(kWidth * kHeight * 3, 3);
    FrameConverter converter;
    Bitmap frame = Previous(kWidth, kHeight, PixelFormat::Bgr24);
    Bitmap gray;
    ASSERT_EQ(converter.Unpack(kFourCCRgb, kWidth, kHeight, sample.data(), sample.size(), false,
                               frame, gray),
              UnpackResult::Converted);
    for (int y = 0; y < kHeight; ++y) {
        // 47 pixels take 141 bytes, which is not a multiple of 4. Taking the bitmap's row from
        // ScanLine and the sample's from y * 141 keeps the test right even if the bitmap pads its
        // rows.
        ASSERT_TRUE(std::equal(frame.ScanLine(y), frame.ScanLine(y) + 3 * kWidth,
                               sample.begin() + y * kWidth * 3))
            << "row " << y;
    }
    EXPECT_TRUE(gray.Empty()) << "colour mode leaves the gray bitmap alone";
}

TEST(FrameConverter, PlanarPlaneOrderOfYv12IsVThenU) {
    constexpr int kWidth = 16;
    constexpr int kHeight = 4;
    constexpr int kLuma = kWidth * kHeight;
    constexpr int kChroma = kLuma / 4;
    // Y = 81 with U = 90, V = 240 is nearly pure red: blue, green, red = 0, 0, 254.
    std::vector<std::uint8_t> i420(kLuma + 2 * kChroma, 81);
    // The luma plane is 64 bytes and each chroma plane 16, so U occupies bytes 64 to 79 and V
    // bytes 80 to 95. The YV12 copy below holds the same values with the two planes exchanged.
    std::fill_n(i420.begin() + kLuma, kChroma, std::uint8_t{90});
    std::fill_n(i420.begin() + kLuma + kChroma, kChroma, std::uint8_t{240});
    std::vector<std::uint8_t> yv12(i420);
    std::fill_n(yv12.begin() + kLuma, kChroma, std::uint8_t{240});
    std::fill_n(yv12.begin() + kLuma + kChroma, kChroma, std::uint8_t{90});

    FrameConverter converter;
    Bitmap gray;
    Bitmap fromI420(kWidth, kHeight, PixelFormat::Bgr24);
    Bitmap fromYv12(kWidth, kHeight, PixelFormat::Bgr24);
    Bitmap yv12AsI420(kWidth, kHeight, PixelFormat::Bgr24);
    ASSERT_EQ(converter.Unpack(kFourCCI420, kWidth, kHeight, i420.data(), i420.size(), false,
                               fromI420, gray),
              UnpackResult::Converted);
    ASSERT_EQ(converter.Unpack(kFourCCYv12, kWidth, kHeight, yv12.data(), yv12.size(), false,
                               fromYv12, gray),
              UnpackResult::Converted);
    // The YV12 bytes are deliberately labelled IYUV, which reads U first. The result must differ
    // from the correct one, or the comparison of the two right pictures would prove nothing about
    // plane order.
    ASSERT_EQ(converter.Unpack(kFourCCIyuv, kWidth, kHeight, yv12.data(), yv12.size(), false,
                               yv12AsI420, gray),
              UnpackResult::Converted);
    for (int x = 0; x < kWidth; ++x) {
        // The bottom row, 3, takes its colour from the second chroma row, so a converter that
        // stopped after the first would be caught. The equality check further down extends the
        // result to the I420 picture.
        const std::uint8_t* p = fromYv12.ScanLine(kHeight - 1) + 3 * x;
        ASSERT_EQ(p[0], 0);
        ASSERT_EQ(p[1], 0);
        ASSERT_EQ(p[2], 254);
    }
    EXPECT_TRUE(fromI420 == fromYv12);
    EXPECT_FALSE(yv12AsI420 == fromYv12);
}

// Gray mode writes only the gray bitmap. RGB: (100 R + 128 G + 28 B + 127) div 256 with
// an odd width (the last pixel included); packed: the luma bytes; planar: the luma plane.
TEST(FrameConverter, GrayModeFillsTheGrayBitmap) {
    constexpr int kWidth = 5;
    constexpr int kHeight = 3;
    // Worked values: blue 10, green 20, red 30 gives (3000 + 2560 + 280 + 127) div 256 = 5967 div
    // 256 = 23. Pure green gives 32767 div 256 = 127, one short of the 128 that plain rounding up
    // would suggest. No expected gray equals the marker value 90, so a pixel left unwritten fails.
    const struct {
        std::uint8_t b, g, r, gray;
    } colours[] = {{255, 255, 255, 255}, {0, 0, 0, 0},     {0, 0, 255, 100}, {0, 255, 0, 127},
                   {255, 0, 0, 28},      {10, 20, 30, 23}, {3, 1, 2, 2},     {128, 128, 128, 128}};
    std::vector<std::uint8_t> rgb(kWidth * kHeight * 3);
    for (std::size_t i = 0; i < kWidth * kHeight; ++i) {
        // Fifteen pixels cycle through eight colours, so the last column holds entries 4, 1 and 6,
        // with grays 28, 0 and 2. Those are the pixels that a loop working in pairs would miss at
        // width 5.
        const auto& c = colours[i % std::size(colours)];
        rgb[3 * i] = c.b;
        rgb[3 * i + 1] = c.g;
        rgb[3 * i + 2] = c.r;
    }
    FrameConverter converter;
    Bitmap frame = Previous(kWidth, kHeight, PixelFormat::Bgr24);
    Bitmap gray = Previous(kWidth, kHeight, PixelFormat::Gray8);
    ASSERT_EQ(
        converter.Unpack(kFourCCRgb, kWidth, kHeight, rgb.data(), rgb.size(), true, frame, gray),
        UnpackResult::Converted);
    EXPECT_TRUE(AllPrevious(frame));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const auto i = static_cast<std::size_t>(y * kWidth + x);
            EXPECT_EQ(gray.ScanLine(y)[x], colours[i % std::size(colours)].gray)
                << "pixel " << x << "," << y;
        }
    }

    // With an odd width a packed row is 10 bytes, not rounded up to a whole pair of pixels. Luma
    // is at the even offsets, so pixel 0 of row 1 is byte 10.
    const auto packed = RandomBytes(2 * kWidth * kHeight, 5);
    ASSERT_EQ(converter.Unpack(kFourCCYuy2, kWidth, kHeight, packed.data(), packed.size(), true,
                               frame, gray),
              UnpackResult::Converted);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            EXPECT_EQ(gray.ScanLine(y)[x], packed[static_cast<std::size_t>(2 * (y * kWidth + x))])
                << "packed " << x << "," << y;
        }
    }

    // 5 * 3 * 3 / 2 is 22 after integer division: 15 luma bytes and 7 of chroma. Only the first 15
    // may show in the gray bitmap.
    const auto planar = RandomBytes(kWidth * kHeight * 3 / 2, 6);
    ASSERT_EQ(converter.Unpack(kFourCCI420, kWidth, kHeight, planar.data(), planar.size(), true,
                               frame, gray),
              UnpackResult::Converted);
    for (int y = 0; y < kHeight; ++y) {
        EXPECT_TRUE(
            std::equal(gray.ScanLine(y), gray.ScanLine(y) + kWidth, planar.begin() + y * kWidth))
            << "planar row " << y;
    }
    // The same frame was passed to all three gray conversions, so one check at the end covers
    // them.
    EXPECT_TRUE(AllPrevious(frame));
}

// Encodes a synthetic picture, runs it through the converter as a sample of a 64 x 48 stream, and
// compares the result with a direct decode. Google Test constructs a new fixture for each test, so
// both bitmaps start out holding the marker byte; tests that loop over cases must refill them
// themselves.
class JpegSamples : public ::testing::Test {
  protected:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;

    std::vector<std::uint8_t> Jpeg(int width, int height, PixelFormat format) {
        Bitmap picture = Scene(width, height);
        if (format == PixelFormat::Gray8) {
            Bitmap g(width, height, PixelFormat::Gray8);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    // The green byte serves as the gray value. No luma formula is needed, because
                    // the tests compare against a decode of the same JPEG and not against the
                    // scene.
                    g.ScanLine(y)[x] = picture.ScanLine(y)[3 * x + 1];
                }
            }
            picture = g;
        }
        const auto bytes = encoder_.Encode(picture.View(), 85);
        return {bytes.begin(), bytes.end()};
    }

    // The reference for the converter's output. The bitmap goes in empty and takes its dimensions
    // from the JPEG, so it may be larger or smaller than the stream size.
    static Bitmap Decoded(const std::vector<std::uint8_t>& jpeg, PixelFormat format) {
        JpegDecoder decoder;
        Bitmap b;
        decoder.Decode(jpeg.data(), jpeg.size(), b, format);
        return b;
    }

    UnpackResult Unpack(const std::vector<std::uint8_t>& jpeg, bool gray8) {
        // The stream size is passed whatever the JPEG's own dimensions are, which is how the
        // mismatched cases below arise.
        return converter_.Unpack(kFourCCMjpg, kWidth, kHeight, jpeg.data(), jpeg.size(), gray8,
                                 frame_, gray_);
    }

    JpegEncoder encoder_;
    FrameConverter converter_;
    Bitmap frame_ = Previous(kWidth, kHeight, PixelFormat::Bgr24);
    Bitmap gray_ = Previous(kWidth, kHeight, PixelFormat::Gray8);
};

TEST_F(JpegSamples, SampleOfTheStreamSizeIsDecodedIntoTheFrame) {
    const auto jpeg = Jpeg(kWidth, kHeight, PixelFormat::Bgr24);
    ASSERT_EQ(Unpack(jpeg, false), UnpackResult::Converted);
    // JPEG is lossy, so the frame is compared with another decode of the same bytes and not with
    // the scene they were made from.
    EXPECT_TRUE(frame_ == Decoded(jpeg, PixelFormat::Bgr24));
    EXPECT_TRUE(AllPrevious(gray_));

    // The same colour JPEG is now decoded to gray, straight into the other bitmap.
    ASSERT_EQ(Unpack(jpeg, true), UnpackResult::Converted);
    EXPECT_TRUE(gray_ == Decoded(jpeg, PixelFormat::Gray8));
    EXPECT_EQ(frame_.Width(), kWidth);
}

TEST_F(JpegSamples, GrayJpegGivesAColourFrameToo) {
    const auto jpeg = Jpeg(kWidth, kHeight, PixelFormat::Gray8);
    ASSERT_EQ(Unpack(jpeg, false), UnpackResult::Converted);
    const Bitmap gray = Decoded(jpeg, PixelFormat::Gray8);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const std::uint8_t* p = frame_.ScanLine(y) + 3 * x;
            // Gray has no colour difference, so blue, green and red must each equal the decoded
            // gray value.
            ASSERT_EQ(p[0], gray.ScanLine(y)[x]);
            ASSERT_EQ(p[1], gray.ScanLine(y)[x]);
            ASSERT_EQ(p[2], gray.ScanLine(y)[x]);
        }
    }
}

// A JPEG of other dimensions is drawn at the top left of the unchanged frame: a smaller
// one covers part of it, a larger one is clipped.
TEST_F(JpegSamples, SampleOfOtherDimensionsIsDrawnAtTheTopLeft) {
    // The sizes cover smaller both ways, larger both ways, and one of each: 96 x 20 is too wide
    // but too short, 17 x 61 too narrow but too tall.
    const struct {
        int width, height;
        bool gray8;
    } cases[] = {{32, 24, false},  {32, 24, true},  {96, 20, false},
                 {100, 80, false}, {100, 80, true}, {17, 61, false}};
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                 (c.gray8 ? " gray" : " colour");
        // Without refilling, pixels from the previous case would remain outside the new JPEG's
        // area and be mistaken for writes by this one.
        frame_ = Previous(kWidth, kHeight, PixelFormat::Bgr24);
        gray_ = Previous(kWidth, kHeight, PixelFormat::Gray8);
        const auto jpeg = Jpeg(c.width, c.height, PixelFormat::Bgr24);
        ASSERT_EQ(Unpack(jpeg, c.gray8), UnpackResult::Converted) << what;
        const PixelFormat format = c.gray8 ? PixelFormat::Gray8 : PixelFormat::Bgr24;
        const Bitmap decoded = Decoded(jpeg, format);
        const Bitmap& target = c.gray8 ? gray_ : frame_;
        // The target must keep the stream size and not take on the JPEG's.
        ASSERT_EQ(target.Width(), kWidth) << what;
        ASSERT_EQ(target.Height(), kHeight) << what;
        const int bpp = BytesPerPixel(format);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                for (int k = 0; k < bpp; ++k) {
                    const std::uint8_t got = target.ScanLine(y)[bpp * x + k];
                    // For 96 x 20, rows 0 to 19 hold the decoded columns 0 to 63 and rows 20 to 47
                    // keep the marker. The bounds test comes first, so the decoded bitmap is never
                    // read outside its own area.
                    const std::uint8_t want =
                        x < c.width && y < c.height ? decoded.ScanLine(y)[bpp * x + k] : kPrevious;
                    ASSERT_EQ(got, want) << what << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST_F(JpegSamples, UndecodableSampleIsNotAcceptedAndLeavesTheFrame) {
    const auto good = Jpeg(kWidth, kHeight, PixelFormat::Bgr24);
    std::vector<std::uint8_t> badSof(good);
    // Find the SOF0 marker and give the frame an impossible component count.
    for (std::size_t i = 0; i + 9 < badSof.size(); ++i) {
        if (badSof[i] == 0xFF && badSof[i + 1] == 0xC0) {
            // After the two marker bytes come a two-byte length, one byte of precision, two of
            // height and two of width, which puts the component count at offset 9. The loop bound
            // keeps that offset inside the data.
            badSof[i + 9] = 0;
            break;
        }
    }
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"random bytes", RandomBytes(4000, 13)},
        {"one byte", {0xFF}},
        {"start marker only", {0xFF, 0xD8}},
        {"header cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 20)},
        {"start marker then noise",
         [] {
             // The noise gets a valid start marker, so the decoder cannot refuse it on the first
             // two bytes alone.
             auto v = RandomBytes(2000, 17);
             v[0] = 0xFF;
             v[1] = 0xD8;
             return v;
         }()},
        {"no components", badSof},
    };
    for (const auto& c : cases) {
        frame_ = Previous(kWidth, kHeight, PixelFormat::Bgr24);
        EXPECT_EQ(Unpack(c.bytes, false), UnpackResult::NotAccepted) << c.what;
        EXPECT_TRUE(AllPrevious(frame_)) << c.what;
        // Gray mode must refuse the same bytes; this pass checks the result only.
        EXPECT_EQ(Unpack(c.bytes, true), UnpackResult::NotAccepted) << c.what << " gray";
    }
}

// A camera that sends a picture whose header claims a huge size is refused rather than
// allocated.
TEST_F(JpegSamples, HugeClaimedSizeIsNotAccepted) {
    auto jpeg = Jpeg(kWidth, kHeight, PixelFormat::Bgr24);
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            // Height and width in the SOF0 segment: 65000 x 65000.
            jpeg[i + 5] = 0xFD;
            // 0xFD 0xE8 is 253 * 256 + 232 = 65000, high byte first as JPEG stores it. At three
            // bytes a pixel the claimed picture would need about 12.7 GB.
            jpeg[i + 6] = 0xE8;
            jpeg[i + 7] = 0xFD;
            jpeg[i + 8] = 0xE8;
            break;
        }
    }
    // Other dimensions alone are no reason to refuse a JPEG, as the clipped cases above show; here
    // it is the sheer size claimed.
    EXPECT_EQ(Unpack(jpeg, false), UnpackResult::NotAccepted);
    EXPECT_TRUE(AllPrevious(frame_));
}

}  // namespace
}  // namespace tl::capture
