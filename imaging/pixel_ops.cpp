#include "imaging/pixel_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tl::imaging {

namespace {

// Reads any supported picture as 24-bit. 16-bit pixels are 5-6-5 little-endian words;
// each field is widened by repeating its top bits, so full intensity stays 255.
Bitmap ToBgr24(const ImageView& src) {
    Bitmap out(src.width, src.height, PixelFormat::Bgr24);
    for (int y = 0; y < src.height; ++y) {
        const std::uint8_t* s = src.Row(y);
        std::uint8_t* d = out.ScanLine(y);
        for (int x = 0; x < src.width; ++x, d += 3) {
            switch (src.format) {
                case PixelFormat::Gray8:
                    d[0] = d[1] = d[2] = s[x];
                    break;
                case PixelFormat::Rgb16: {
                    const unsigned v = s[2 * x] | (unsigned{s[2 * x + 1]} << 8);
                    const unsigned r = v >> 11, g = (v >> 5) & 63u, b = v & 31u;
                    d[0] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
                    d[1] = static_cast<std::uint8_t>((g << 2) | (g >> 4));
                    d[2] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
                    break;
                }
                case PixelFormat::Bgr24:
                    std::memcpy(d, s + 3 * x, 3);
                    break;
                case PixelFormat::Bgra32:
                    std::memcpy(d, s + 4 * x, 3);
                    break;
            }
        }
    }
    return out;
}

// One inner row, treated as a flat run of channel bytes: the left and right neighbours of
// a byte are 3 bytes away, the ones above and below are in the rows around it. Written
// as a plain loop over bytes so that the compiler can widen it to vectors; the
// arithmetic is the 16.16 fixed-point formula, exact in 32 bits (255 * 6 * 65536 and
// 5 * 255 * 65536 both stay below 2^31).
__attribute__((target_clones("default", "avx2"))) void SharpenRow(
    const std::uint8_t* __restrict up, const std::uint8_t* __restrict mid,
    const std::uint8_t* __restrict down, std::uint8_t* __restrict out, int first, int last,
    std::int32_t wc, std::int32_t wn) {
    for (int i = first; i < last; ++i) {
        const std::int32_t c = mid[i];
        const std::int32_t s = c + mid[i - 3] + mid[i + 3] + up[i] + down[i];
        const std::int32_t v = ((c * wc + 32767) >> 16) - ((s * wn + 32767) >> 16);
        out[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
}

}  // namespace

bool Sharpen(const ImageView& Src, Bitmap& Dst, float Amount) {
    if (Src.Empty() || Src.width < 3 || Src.height < 3 || !(Amount > 1.0f && Amount < 6.0f)) {
        return false;
    }
    // The neighbour weight is rounded to a 32-bit float before it is scaled, so that
    // amount 2 gives 13107 and not 13107.2 rounded from a wider quotient.
    const float quotient = static_cast<float>((static_cast<double>(Amount) - 1.0) / 5.0);
    const auto wn =
        static_cast<std::int32_t>(std::nearbyint(static_cast<double>(quotient) * 65536.0));
    const auto wc =
        static_cast<std::int32_t>(std::nearbyint(static_cast<double>(Amount) * 65536.0));

    // A source that is not 24-bit, or that is Dst itself, is read from a private copy:
    // resizing Dst could otherwise free the pixels being read.
    Bitmap copy;
    ImageView src = Src;
    if (Src.format != PixelFormat::Bgr24) {
        copy = ToBgr24(Src);
        src = copy.View();
    } else if (Src.data == Dst.Data()) {
        copy.SetSize(Src.width, Src.height, PixelFormat::Bgr24);
        CopyPixels(Src, copy.View());
        src = copy.View();
    }

    Dst.SetSize(src.width, src.height, PixelFormat::Bgr24);
    const int w = src.width, h = src.height;
    const auto rowBytes = static_cast<std::size_t>(w) * 3;
    std::memcpy(Dst.ScanLine(0), src.Row(0), rowBytes);
    std::memcpy(Dst.ScanLine(h - 1), src.Row(h - 1), rowBytes);
    for (int y = 1; y < h - 1; ++y) {
        const std::uint8_t* mid = src.Row(y);
        std::uint8_t* out = Dst.ScanLine(y);
        std::memcpy(out, mid, 3);
        std::memcpy(out + rowBytes - 3, mid + rowBytes - 3, 3);
        SharpenRow(src.Row(y - 1), mid, src.Row(y + 1), out, 3, static_cast<int>(rowBytes) - 3, wc,
                   wn);
    }
    return true;
}

std::uint8_t GrayLevel24(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    // Extended precision, products summed left to right: where the exact value is a
    // half, the roundings of this very evaluation decide the direction, so it is kept.
    const long double v = 0.299L * red + 0.587L * green + 0.114L * blue;
    return static_cast<std::uint8_t>(std::lrint(v));
}

namespace {

// The weighted sum n = 299 R + 587 G + 114 B is a thousand times the exact gray value, so
// Round gives (n + 500) div 1000 everywhere except at exact halves (n mod 1000 = 500),
// where the extended-precision evaluation can go either way. The vector pass computes
// the common case and marks the halves; the few marked pixels are redone one by one.
__attribute__((target_clones("default", "avx2"))) void GrayRow24(std::uint8_t* __restrict row,
                                                                 std::uint8_t* __restrict halves,
                                                                 int width) {
    for (int x = 0; x < width; ++x) {
        const std::uint32_t n =
            299u * row[3 * x + 2] + 587u * row[3 * x + 1] + 114u * row[3 * x] + 500u;
        const std::uint32_t q = n / 1000u;
        halves[x] = static_cast<std::uint8_t>(q * 1000u == n);
        const auto v = static_cast<std::uint8_t>(q);
        row[3 * x] = v;
        row[3 * x + 1] = v;
        row[3 * x + 2] = v;
    }
}

__attribute__((target_clones("default", "avx2"))) void GrayRow32(std::uint8_t* __restrict row,
                                                                 int width) {
    for (int x = 0; x < width; ++x) {
        const auto v = static_cast<std::uint8_t>(
            (54u * row[4 * x + 2] + 184u * row[4 * x + 1] + 18u * row[4 * x]) >> 8);
        row[4 * x] = v;
        row[4 * x + 1] = v;
        row[4 * x + 2] = v;
    }
}

}  // namespace

void Grayscale(const ImageView& Bmp) {
    if (Bmp.Empty()) {
        return;
    }
    if (Bmp.format == PixelFormat::Bgra32) {
        for (int y = 0; y < Bmp.height; ++y) {
            GrayRow32(Bmp.Row(y), Bmp.width);
        }
        return;
    }
    if (Bmp.format != PixelFormat::Bgr24) {
        return;
    }
    std::vector<std::uint8_t> original(static_cast<std::size_t>(Bmp.width) * 3);
    std::vector<std::uint8_t> halves(static_cast<std::size_t>(Bmp.width) + 8, 0);
    for (int y = 0; y < Bmp.height; ++y) {
        std::uint8_t* row = Bmp.Row(y);
        std::memcpy(original.data(), row, original.size());
        GrayRow24(row, halves.data(), Bmp.width);
        // Scan the marks eight at a time; a row holds about one half per thousand pixels.
        for (int x = 0; x < Bmp.width; x += 8) {
            std::uint64_t word;
            std::memcpy(&word, halves.data() + x, 8);
            if (word == 0) {
                continue;
            }
            for (int k = x; k < std::min(x + 8, Bmp.width); ++k) {
                if (halves[static_cast<std::size_t>(k)] != 0) {
                    const std::uint8_t* o = original.data() + 3 * k;
                    const std::uint8_t v = GrayLevel24(o[2], o[1], o[0]);
                    row[3 * k] = row[3 * k + 1] = row[3 * k + 2] = v;
                }
            }
        }
    }
}

}  // namespace tl::imaging
