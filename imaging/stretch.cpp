#include "imaging/stretch.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace tl::imaging {
namespace {

// One target row from one source row through a table of source byte offsets. A 24-bit
// pixel moves as one 4-byte load and store: the fourth byte lands on the next target
// pixel, which the next step overwrites. Only the last target pixel, and pixels taken
// from the last source column (whose fourth byte may lie past the picture), move as
// three bytes. `wide` is the number of leading target pixels that may move as four.
void StretchRow24(const std::uint8_t* src, std::uint8_t* dst, const int* offsets, int width,
                  int wide) {
    int x = 0;
    for (; x < wide; ++x) {
        std::memcpy(dst + x * 3, src + offsets[x], 4);
    }
    for (; x < width; ++x) {
        const std::uint8_t* s = src + offsets[x];
        dst[x * 3 + 0] = s[0];
        dst[x * 3 + 1] = s[1];
        dst[x * 3 + 2] = s[2];
    }
}

void StretchRowAny(const std::uint8_t* src, std::uint8_t* dst, const int* offsets, int width,
                   int bpp) {
    for (int x = 0; x < width; ++x) {
        std::memcpy(dst + x * bpp, src + offsets[x], static_cast<std::size_t>(bpp));
    }
}

// The source byte offset of every target column, worked out once per picture.
std::vector<int> ColumnOffsets(int fromWidth, int toWidth, int bpp) {
    std::vector<int> offsets(static_cast<std::size_t>(toWidth));
    for (int x = 0; x < toWidth; ++x) {
        offsets[static_cast<std::size_t>(x)] =
            static_cast<int>(static_cast<long long>(x) * fromWidth / toWidth) * bpp;
    }
    return offsets;
}

// Makes every target row from its nearest source row with `makeRow(source, target)`.
// Enlarging repeats source rows: the row already made is copied instead of being
// gathered pixel by pixel again.
template <typename MakeRow>
void ForEachTargetRow(const ImageView& from, const ImageView& to, std::size_t rowBytes,
                      MakeRow makeRow) {
    int lastSourceRow = -1;
    for (int y = 0; y < to.height; ++y) {
        const int sy = static_cast<int>(static_cast<long long>(y) * from.height / to.height);
        std::uint8_t* dst = to.Row(y);
        if (sy == lastSourceRow) {
            std::memcpy(dst, to.Row(y - 1), rowBytes);
            continue;
        }
        lastSourceRow = sy;
        makeRow(from.Row(sy), dst);
    }
}

}  // namespace

void StretchNearestTo32(const ImageView& from, const ImageView& to) {
    if (from.format != PixelFormat::Bgr24 || to.format != PixelFormat::Bgra32) {
        throw std::invalid_argument("StretchNearestTo32: needs 24 bits to 32 bits");
    }
    if (from.Empty() || to.Empty()) {
        return;
    }
    const std::vector<int> offsets = ColumnOffsets(from.width, to.width, 3);
    ForEachTargetRow(from, to, static_cast<std::size_t>(to.width) * 4,
                     [&](const std::uint8_t* src, std::uint8_t* dst) {
                         for (int x = 0; x < to.width; ++x) {
                             const std::uint8_t* s = src + offsets[static_cast<std::size_t>(x)];
                             const std::uint32_t pixel = 0xFF000000u | (std::uint32_t{s[2]} << 16) |
                                                         (std::uint32_t{s[1]} << 8) | s[0];
                             std::memcpy(dst + static_cast<std::size_t>(x) * 4, &pixel, 4);
                         }
                     });
}

ImageView Region(const ImageView& picture, int x, int y, int width, int height) {
    if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > picture.width ||
        y + height > picture.height) {
        throw std::invalid_argument("Region: rectangle outside the picture");
    }
    ImageView region = picture;
    region.data = picture.Row(y) + static_cast<std::ptrdiff_t>(x) * BytesPerPixel(picture.format);
    region.width = width;
    region.height = height;
    return region;
}

void StretchNearest(const ImageView& from, const ImageView& to) {
    if (from.format != to.format) {
        throw std::invalid_argument("StretchNearest: pixel formats differ");
    }
    if (from.Empty() || to.Empty()) {
        return;
    }
    const int bpp = BytesPerPixel(from.format);
    const std::vector<int> offsets = ColumnOffsets(from.width, to.width, bpp);
    // Offsets only grow with x, so the pixels that may move as four bytes are a prefix.
    int wide = 0;
    const int lastColumn = (from.width - 1) * bpp;
    while (wide < to.width - 1 && offsets[static_cast<std::size_t>(wide)] < lastColumn) {
        ++wide;
    }
    ForEachTargetRow(from, to, static_cast<std::size_t>(to.width) * static_cast<std::size_t>(bpp),
                     [&](const std::uint8_t* src, std::uint8_t* dst) {
                         if (bpp == 3) {
                             StretchRow24(src, dst, offsets.data(), to.width, wide);
                         } else {
                             StretchRowAny(src, dst, offsets.data(), to.width, bpp);
                         }
                     });
}

}  // namespace tl::imaging
