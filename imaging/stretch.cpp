#include "imaging/stretch.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace tl::imaging {
namespace {

// One target row from one source row through a table of source byte offsets. The 24-bit
// case copies three bytes per pixel as a two-byte and a one-byte move, which the compiler
// keeps in registers; a generic memcpy of three bytes per pixel costs a call each.
void StretchRow24(const std::uint8_t* src, std::uint8_t* dst, const int* offsets, int width) {
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* s = src + offsets[x];
        dst[0] = s[0];
        dst[1] = s[1];
        dst[2] = s[2];
        dst += 3;
    }
}

void StretchRowAny(const std::uint8_t* src, std::uint8_t* dst, const int* offsets, int width,
                   int bpp) {
    for (int x = 0; x < width; ++x) {
        std::memcpy(dst + x * bpp, src + offsets[x], static_cast<std::size_t>(bpp));
    }
}

}  // namespace

void StretchNearest(const ImageView& from, const ImageView& to) {
    if (from.format != to.format) {
        throw std::invalid_argument("StretchNearest: pixel formats differ");
    }
    if (from.Empty() || to.Empty()) {
        return;
    }
    const int bpp = BytesPerPixel(from.format);
    const std::size_t rowBytes = static_cast<std::size_t>(to.width) * static_cast<std::size_t>(bpp);
    // The source column of every target column, worked out once per picture.
    std::vector<int> offsets(static_cast<std::size_t>(to.width));
    for (int x = 0; x < to.width; ++x) {
        offsets[static_cast<std::size_t>(x)] =
            static_cast<int>(static_cast<long long>(x) * from.width / to.width) * bpp;
    }
    int lastSourceRow = -1;
    for (int y = 0; y < to.height; ++y) {
        const int sy = static_cast<int>(static_cast<long long>(y) * from.height / to.height);
        std::uint8_t* dst = to.Row(y);
        // Enlarging repeats source rows: the row already made is copied instead of
        // being gathered pixel by pixel again.
        if (sy == lastSourceRow) {
            std::memcpy(dst, to.Row(y - 1), rowBytes);
            continue;
        }
        lastSourceRow = sy;
        if (bpp == 3) {
            StretchRow24(from.Row(sy), dst, offsets.data(), to.width);
        } else {
            StretchRowAny(from.Row(sy), dst, offsets.data(), to.width, bpp);
        }
    }
}

}  // namespace tl::imaging
