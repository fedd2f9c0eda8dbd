// Any bytes as a camera sample of every known code (and an unknown one), both as they
// come and cut to a size each layout accepts (also with padded rows), in colour and gray
// mode. Conversion must
// never read or write outside the sample and the bitmaps, an accepted sample must leave
// the target at the stream's size, and the vector path must give the table method's
// bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "capture/conversion_yuv.h"
#include "capture/frame_conversion.h"

namespace {

using namespace tl::capture;

constexpr std::array<std::uint32_t, 9> kCodes = {
    kFourCCRgb,  kFourCCYuy2, kFourCCYunv,
    kFourCCYuyv, kFourCCI420, kFourCCIyuv,
    kFourCCYv12, kFourCCMjpg, FourCC('N', 'V', '1', '2')};

// The bytes one row of the stream takes in each layout (planar: luma only).
std::size_t BytesPerPixelTimes2(std::uint32_t code) {
    switch (code) {
        case kFourCCRgb:
            return 6;
        case kFourCCI420:
        case kFourCCIyuv:
        case kFourCCYv12:
            return 3;
        default:
            return 4;
    }
}

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void Convert(FrameConverter& converter, std::uint32_t code, int width, int height,
             const std::uint8_t* data, std::size_t size, std::ptrdiff_t bytesPerLine = 0) {
    for (const bool gray8 : {false, true}) {
        tl::Bitmap frame(width, height, tl::PixelFormat::Bgr24);
        tl::Bitmap gray(width, height, tl::PixelFormat::Gray8);
        const UnpackResult result =
            converter.Unpack(code, width, height, bytesPerLine, data, size, gray8, frame, gray);
        const tl::Bitmap& target = gray8 ? gray : frame;
        Check(target.Width() == width && target.Height() == height);
        if (result == UnpackResult::Converted) {
            Check(code == kFourCCMjpg ||
                  SampleSizeAccepted(code, width, height, size, bytesPerLine));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FrameConverter converter;
    if (size < 2) {
        return 0;
    }
    // The first byte picks a width of 1..64; the rest is the sample.
    const int width = data[0] % 64 + 1;
    const std::uint8_t* sample = data + 1;
    const std::size_t sampleSize = size - 1;
    for (const std::uint32_t code : kCodes) {
        Convert(converter, code, width, 1, sample, sampleSize);
        Convert(converter, code, 47, 33, sample, sampleSize);
        // Cut to whole rows of this width so that the layout's size rule takes it.
        const std::size_t rowBytes2 = BytesPerPixelTimes2(code) * static_cast<std::size_t>(width);
        const int height = static_cast<int>(std::min<std::size_t>(sampleSize * 2 / rowBytes2, 64));
        if (height > 0) {
            const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
            const std::size_t exact = pixels * BytesPerPixelTimes2(code) / 2;
            Convert(converter, code, width, height, sample, exact);
        }
        // Rows padded as a driver pads them (the first byte's top bits pick how far),
        // cut to whole padded pictures of this width.
        const std::size_t padding = static_cast<std::size_t>(data[0] >> 6) * 8;
        const bool planar = code == kFourCCI420 || code == kFourCCIyuv || code == kFourCCYv12;
        // The first plane's row: 3 bytes a pixel for RGB, 1 for planar luma, else 2.
        const std::size_t pixelBytes = code == kFourCCRgb ? 3 : planar ? 1 : 2;
        const std::size_t stride = pixelBytes * static_cast<std::size_t>(width) + padding;
        // Planar: the luma rows and two chroma planes of half the rows, half as long.
        const std::size_t planes = planar ? 2 : 1;
        const int paddedRows =
            static_cast<int>(std::min<std::size_t>(sampleSize / (stride * planes), 64));
        if (padding > 0 && paddedRows > 0) {
            const auto rows = static_cast<std::size_t>(paddedRows);
            const std::size_t whole =
                planes == 2 ? stride * rows + 2 * (stride / 2) * (rows / 2) : stride * rows;
            Convert(converter, code, width, paddedRows, sample, std::min(whole, sampleSize),
                    static_cast<std::ptrdiff_t>(stride));
        }
    }

    // The vector path against the table method on the same bytes.
    const int height = static_cast<int>(std::min<std::size_t>(sampleSize / (2 * width), 64));
    if (height > 0 && Avx2Supported()) {
        tl::Bitmap table(width, height, tl::PixelFormat::Bgr24);
        tl::Bitmap avx2(width, height, tl::PixelFormat::Bgr24);
        PackedYuvToBgr24(sample, 2 * width, table.View(), YuvPath::Table);
        PackedYuvToBgr24(sample, 2 * width, avx2.View(), YuvPath::Avx2);
        Check(table == avx2);
        if (width >= 2 && height >= 2) {
            const std::size_t luma = static_cast<std::size_t>(width) * height;
            const std::size_t chroma = static_cast<std::size_t>(width / 2) * (height / 2);
            if (luma + 2 * chroma <= sampleSize) {
                PlanarYuvToBgr24(sample, sample + luma, sample + luma + chroma, table.View(),
                                 YuvPath::Table);
                PlanarYuvToBgr24(sample, sample + luma, sample + luma + chroma, avx2.View(),
                                 YuvPath::Avx2);
                Check(table == avx2);
            }
        }
    }
    return 0;
}
