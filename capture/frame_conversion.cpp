#include "capture/frame_conversion.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "capture/conversion_yuv.h"

namespace tl::capture {
namespace {

enum class Layout { Rgb, Packed422, Planar420, Jpeg, Unknown };

Layout LayoutOf(std::uint32_t fourcc) {
    switch (fourcc) {
        case kFourCCRgb:
            return Layout::Rgb;
        case kFourCCYuy2:
        case kFourCCYunv:
        case kFourCCYuyv:
            return Layout::Packed422;
        case kFourCCI420:
        case kFourCCIyuv:
        case kFourCCYv12:
            return Layout::Planar420;
        case kFourCCMjpg:
            return Layout::Jpeg;
        default:
            return Layout::Unknown;
    }
}

// The bytes one row of the first plane needs without padding (0 for JPEG and unknown
// codes), and the row length actually used.
std::ptrdiff_t TightRowBytes(Layout layout, int width) {
    switch (layout) {
        case Layout::Rgb:
            return static_cast<std::ptrdiff_t>(width) * 3;
        case Layout::Packed422:
            return static_cast<std::ptrdiff_t>(width) * 2;
        case Layout::Planar420:
            return width;
        case Layout::Jpeg:
        case Layout::Unknown:
            break;
    }
    return 0;
}

std::ptrdiff_t RowBytes(Layout layout, int width, std::ptrdiff_t bytesPerLine) {
    return std::max(TightRowBytes(layout, width), bytesPerLine);
}

// Copies the overlap of `from` onto the top-left corner of `to` (same pixel format).
void DrawAtOrigin(const Bitmap& from, Bitmap& to) {
    const int rows = std::min(from.Height(), to.Height());
    const auto bytes =
        static_cast<std::size_t>(std::min(from.Width(), to.Width())) * BytesPerPixel(to.Format());
    for (int y = 0; y < rows; ++y) {
        std::memcpy(to.ScanLine(y), from.ScanLine(y), bytes);
    }
}

}  // namespace

std::string FourCCText(std::uint32_t fourcc) {
    if (fourcc == kFourCCRgb) {
        return "RGB";
    }
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        text[static_cast<std::size_t>(i)] = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    }
    return text;
}

std::string UnknownCompressionDetail(std::size_t size, std::uint32_t fourcc) {
    return "DataSize: " + std::to_string(size) + "  FourCC: " + FourCCText(fourcc);
}

bool SampleSizeAccepted(std::uint32_t fourcc, int width, int height, std::size_t size,
                        std::ptrdiff_t bytesPerLine) {
    if (width <= 0 || height <= 0) {
        return false;
    }
    const Layout layout = LayoutOf(fourcc);
    const std::ptrdiff_t tight = TightRowBytes(layout, width);
    // Both factors fit 31 bits, so the products below cannot overflow 64 bits.
    const auto stride = static_cast<std::uint64_t>(RowBytes(layout, width, bytesPerLine));
    const auto rows = static_cast<std::uint64_t>(height);
    const auto pixels = static_cast<std::uint64_t>(width) * rows;
    const std::uint64_t n = size;
    switch (layout) {
        case Layout::Rgb:
            return n == stride * rows;
        case Layout::Packed422: {
            if (n == stride * rows) {
                return true;
            }
            return n > stride * rows && (n / stride) % 4 == 0;
        }
        case Layout::Planar420:
            if (stride == static_cast<std::uint64_t>(tight)) {
                return n == pixels * 3 / 2;
            }
            return n == stride * rows + 2 * (stride / 2) * (rows / 2);
        case Layout::Jpeg:
            return n > 0;
        case Layout::Unknown:
            break;
    }
    return false;
}

FrameConverter::FrameConverter() = default;

UnpackResult FrameConverter::Unpack(std::uint32_t fourcc, int width, int height,
                                    const std::uint8_t* data, std::size_t size, bool gray8,
                                    Bitmap& frame, Bitmap& gray) {
    return Unpack(fourcc, width, height, 0, data, size, gray8, frame, gray);
}

UnpackResult FrameConverter::Unpack(std::uint32_t fourcc, int width, int height,
                                    std::ptrdiff_t bytesPerLine, const std::uint8_t* data,
                                    std::size_t size, bool gray8, Bitmap& frame, Bitmap& gray) {
    if (data == nullptr || !SampleSizeAccepted(fourcc, width, height, size, bytesPerLine)) {
        return UnpackResult::NotAccepted;
    }
    const std::ptrdiff_t stride = RowBytes(LayoutOf(fourcc), width, bytesPerLine);
    Bitmap& target = gray8 ? gray : frame;
    const PixelFormat format = gray8 ? PixelFormat::Gray8 : PixelFormat::Bgr24;
    if (target.Width() != width || target.Height() != height || target.Format() != format) {
        target.SetSize(width, height, format);
    }
    const ImageView to = target.View();

    switch (LayoutOf(fourcc)) {
        case Layout::Rgb:
            // V4L2 delivers BGR24 rows top first, the Frame bitmap's own order, so each
            // row is copied straight across and the picture stays upright.
            if (gray8) {
                Bgr24ToGray(data, stride, to);
            } else {
                for (int y = 0; y < height; ++y) {
                    std::memcpy(to.Row(y), data + static_cast<std::ptrdiff_t>(y) * stride,
                                static_cast<std::size_t>(width) * 3);
                }
            }
            return UnpackResult::Converted;
        case Layout::Packed422:
            if (gray8) {
                PackedYuvToGray(data, stride, to);
            } else {
                PackedYuvToBgr24(data, stride, to, FastestYuvPath());
            }
            return UnpackResult::Converted;
        case Layout::Planar420: {
            if (gray8) {
                for (int y = 0; y < height; ++y) {
                    std::memcpy(to.Row(y), data + static_cast<std::ptrdiff_t>(y) * stride,
                                static_cast<std::size_t>(width));
                }
                return UnpackResult::Converted;
            }
            // Without padding the chroma rows are width / 2 long; with it, half the luma
            // row length, as V4L2 lays out its single-plane 4:2:0 formats.
            const bool padded = stride != width;
            const std::ptrdiff_t chromaStride = padded ? stride / 2 : width / 2;
            const std::ptrdiff_t chromaBytes = chromaStride * (height / 2);
            const std::uint8_t* first = data + stride * height;
            const std::uint8_t* second = first + chromaBytes;
            // YV12 stores V before U.
            const bool vFirst = fourcc == kFourCCYv12;
            PlanarYuvToBgr24(data, stride, vFirst ? second : first, vFirst ? first : second,
                             chromaStride, to, FastestYuvPath());
            return UnpackResult::Converted;
        }
        case Layout::Jpeg:
            return UnpackJpeg(data, size, target);
        case Layout::Unknown:
            break;
    }
    return UnpackResult::NotAccepted;
}

UnpackResult FrameConverter::UnpackJpeg(const std::uint8_t* data, std::size_t size,
                                        Bitmap& target) {
    try {
        const JpegInfo info = jpeg_.ReadInfo(data, size);
        if (info.width == target.Width() && info.height == target.Height()) {
            // The usual case: the camera's JPEG has the stream's size and is decoded
            // straight into the target, with no copy.
            jpeg_.DecodeInto(data, size, target.View());
            return UnpackResult::Converted;
        }
        // A JPEG of other dimensions than the stream's is decoded whole into a scratch
        // picture before its top-left part is copied. A damaged header may claim any size
        // up to 65535 x 65535; the decoder's own limit (kMaxJpegPixels) has refused those
        // already in ReadInfo, before anything is allocated.
        jpeg_.Decode(data, size, jpegScratch_, target.Format());
        DrawAtOrigin(jpegScratch_, target);
        return UnpackResult::Converted;
    } catch (const std::exception&) {
        // tl::Error for data the library cannot decode or a picture over the decoder's
        // size limit, std::bad_alloc when memory runs out: either way the sample is not
        // shown.
        return UnpackResult::NotAccepted;
    }
}

}  // namespace tl::capture
