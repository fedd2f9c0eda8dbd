// Pictures written by the project's encoders, read back by Qt's own image readers.
#include "common/image_files.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <QImage>

#include <cstdlib>
#include <filesystem>

#include "common/error.h"
#include "common/files.h"
#include "common/jpeg_codec.h"
#include "common/qt/qimage_adapter.h"
#include "support/temp_dir.h"

namespace tl {
namespace {

// An odd size catches stride and edge mistakes: 47 * 3 = 141 bytes, padded to 144.
Bitmap Pattern(int width, int height, PixelFormat format) {
    Bitmap b(width, height, format);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < width * BytesPerPixel(format); ++x) {
            row[x] = static_cast<std::uint8_t>(x * 7 + y * 13 + (x * y) % 5);
        }
        if (format == PixelFormat::Bgra32) {
            for (int x = 0; x < width; ++x) {
                row[x * 4 + 3] = 255;
            }
        }
    }
    return b;
}

// A smooth picture of the kind a camera gives, where JPEG errors stay small.
Bitmap Smooth(int width, int height) {
    Bitmap b(width, height, PixelFormat::Bgr24);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = b.ScanLine(y) + x * 3;
            p[0] = static_cast<std::uint8_t>(40 + x * 150 / width);
            p[1] = static_cast<std::uint8_t>(60 + y * 120 / height);
            p[2] = static_cast<std::uint8_t>(200 - (x + y) * 100 / (width + height));
        }
    }
    return b;
}

int MaxDifference(const Bitmap& a, const Bitmap& b) {
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < a.Width() * BytesPerPixel(a.Format()); ++x) {
            worst = std::max(worst, std::abs(a.ScanLine(y)[x] - b.ScanLine(y)[x]));
        }
    }
    return worst;
}

Bitmap ReadWithQt(const std::string& path, PixelFormat format) {
    QImage image;
    EXPECT_TRUE(image.load(QString::fromStdString(path))) << path;
    return BitmapFromQImage(image, format);
}

TEST(ImageFiles, PngAndBmpRoundTripExactly) {
    testing::TempDir dir;
    for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Gray8, PixelFormat::Bgra32}) {
        const Bitmap picture = Pattern(47, 33, format);
        SaveImageFile(dir / "p.png", picture.View(), ImageFileType::Png);
        EXPECT_EQ(ReadWithQt(dir / "p.png", format), picture);
        SaveImageFile(dir / "p.bmp", picture.View(), ImageFileType::Bmp);
        // A 32-bit picture goes into the BMP without alpha; the pattern's alpha is 255,
        // which is what the reader gives back.
        EXPECT_EQ(ReadWithQt(dir / "p.bmp", format), picture);
    }
}

TEST(ImageFiles, BmpIsBottomUpWithPaddedRows) {
    const Bitmap picture = Pattern(5, 2, PixelFormat::Bgr24);
    const auto bytes = EncodeBmp(picture.View());
    ASSERT_EQ(bytes.size(), 54u + 16u * 2u);  // 15 bytes per row padded to 16
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[10], 54);
    // The first row in the file is the picture's bottom row.
    EXPECT_EQ(bytes[54], picture.ScanLine(1)[0]);
    EXPECT_EQ(bytes[54 + 16], picture.ScanLine(0)[0]);
}

TEST(ImageFiles, JpegReadsBackCloseToTheOriginal) {
    testing::TempDir dir;
    const Bitmap picture = Smooth(47, 33);
    SaveImageFile(dir / "p.jpg", picture.View(), ImageFileType::Jpg, 92);
    const Bitmap viaQt = ReadWithQt(dir / "p.jpg", PixelFormat::Bgr24);
    EXPECT_LE(MaxDifference(viaQt, picture), 12);

    // Our own decoder gives the same picture as Qt's reader of the same file.
    const std::string bytes = ReadFileBytes(dir / "p.jpg");
    JpegDecoder decoder;
    Bitmap decoded;
    decoder.Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), decoded);
    EXPECT_LE(MaxDifference(decoded, viaQt), 1);
}

TEST(ImageFiles, JpegQualityChangesTheSize) {
    const Bitmap picture = Pattern(64, 48, PixelFormat::Bgr24);
    JpegEncoder encoder;
    const std::size_t low = encoder.Encode(picture.View(), 20).size();
    const std::size_t high = encoder.Encode(picture.View(), 95).size();
    EXPECT_LT(low, high);
}

TEST(ImageFiles, BadJpegDataIsAnErrorNotACrash) {
    JpegDecoder decoder;
    Bitmap into;
    const std::vector<std::uint8_t> junk(100, 0x42);
    EXPECT_THROW(decoder.Decode(junk.data(), junk.size(), into), Error);
    EXPECT_THROW(decoder.Decode(nullptr, 0, into), Error);
    // A real picture whose last scan data is cut short decodes what is there.
    auto bytes = EncodeJpeg(Smooth(64, 48).View(), 80);
    bytes.resize(bytes.size() - 40);
    EXPECT_NO_THROW(decoder.Decode(bytes.data(), bytes.size(), into));
    EXPECT_EQ(into.Width(), 64);
    // A target of the wrong size is refused rather than overrun.
    Bitmap small(10, 10, PixelFormat::Bgr24);
    const auto whole = EncodeJpeg(Smooth(64, 48).View(), 80);
    EXPECT_THROW(decoder.DecodeInto(whole.data(), whole.size(), small.View()), Error);
}

TEST(ImageFiles, FailedSaveLeavesNoFileAndSaysWhy) {
    testing::TempDir dir;
    const Bitmap picture = Pattern(8, 8, PixelFormat::Bgr24);
    try {
        SaveImageFile(dir / "missing/p.png", picture.View(), ImageFileType::Png);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("missing/p.png"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// Snapshots and screenshots of two programs (or two windows) go to one folder: a name
// taken between the look and the write is never replaced, the next number is taken.
TEST(ImageFiles, ANumberedFileNeverReplacesOneThatTookItsName) {
    testing::TempDir dir;
    const std::string base = dir / "Camera Capture.png";
    const Bitmap picture = Pattern(47, 33, PixelFormat::Bgr24);
    EXPECT_EQ(SaveNumberedImageFile(base, 8, 0, picture.View(), ImageFileType::Png),
              dir / "Camera Capture_00000000.png");
    dir.Touch("Camera Capture_00000001.png", "somebody else's");
    EXPECT_EQ(SaveNumberedImageFile(base, 8, 0, picture.View(), ImageFileType::Png),
              dir / "Camera Capture_00000002.png");
    EXPECT_EQ(ReadFileBytes(dir / "Camera Capture_00000001.png"), "somebody else's");
    EXPECT_TRUE(QImage(QString::fromStdString(dir / "Camera Capture_00000002.png")).width() == 47);
    // Nothing else: no temporary file stays behind.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        static_cast<void>(e);
        ++files;
    }
    EXPECT_EQ(files, 3);
    EXPECT_THROW(
        SaveNumberedImageFile(dir / "missing/x.png", 8, 0, picture.View(), ImageFileType::Png),
        Error);
}

TEST(ImageFiles, TemporariesOfACrashedWriterAreRemovedAndLiveOnesKept) {
    testing::TempDir dir;
    const std::string live = "a.png.tmp-" + std::to_string(::getppid()) + "-0";
    const char* const kept[] = {"b.png", "c.png.tmp-", "d.png.tmp-x-1", "e.png.tmp-12-"};
    dir.Touch("a.png.tmp-999999999-3");  // no such process
    dir.Touch(live);
    for (const char* name : kept) {
        dir.Touch(name);
    }
    EXPECT_EQ(RemoveStaleTemporaries(dir.Path().string()), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.png.tmp-999999999-3"));
    EXPECT_TRUE(std::filesystem::exists(dir / live));
    for (const char* name : kept) {
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    }
}

TEST(QImageAdapter, WrapsWithoutACopy) {
    Bitmap picture = Pattern(7, 3, PixelFormat::Bgr24);
    const QImage image = WrapAsQImage(picture);
    EXPECT_EQ(image.constBits(), picture.Data());
    EXPECT_EQ(image.bytesPerLine(), 24);
    const std::uint8_t* p = picture.ScanLine(2) + 3 * 4;
    EXPECT_EQ(image.pixel(4, 2), qRgb(p[2], p[1], p[0]));
}

}  // namespace
}  // namespace tl
