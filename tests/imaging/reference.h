/*
 * Computes expected pixel values with plain scalar arithmetic. Gray24, Gray32 and the HSL helpers
 * work on one colour, while Sharpen builds a whole bitmap. AdjustHSL chains RgbToHsl, AdjustHsl
 * and HslToRgb, passing small structs by value. Nothing is shared between calls, and truncation
 * and rounding at each step are part of the result.
 */
#pragma once

// Straightforward transcriptions of the pixel formulas, one pixel or one byte at a time,
// against which the library's widened loops are checked byte for byte.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/bitmap.h"

namespace tl::imaging::reference {

inline std::uint8_t Gray24(int r, int g, int b) {
    const long double v = 0.299L * r + 0.587L * g + 0.114L * b;
    // lrint follows the current rounding mode, by default nearest with ties to even. Exact halves
    // do occur: blue 250 alone weighs 28.5.
    return static_cast<std::uint8_t>(std::lrint(v));
}

inline std::uint8_t Gray32(int r, int g, int b) {
    return static_cast<std::uint8_t>((54 * r + 184 * g + 18 * b) >> 8);
}

// Sharpen of a 24-bit picture of at least 3 x 3 into a new bitmap.
inline Bitmap Sharpen(const Bitmap& src, float amount) {
    const float q = static_cast<float>((static_cast<double>(amount) - 1.0) / 5.0);
    const long wn = std::lrint(static_cast<double>(q) * 65536.0);
    const long wc = std::lrint(static_cast<double>(amount) * 65536.0);
    Bitmap dst(src.Width(), src.Height(), PixelFormat::Bgr24);
    for (int y = 0; y < src.Height(); ++y) {
        for (int x = 0; x < src.Width(); ++x) {
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int yy, int xx) -> long { return src.ScanLine(yy)[3 * xx + c]; };
                std::uint8_t out;
                if (y == 0 || x == 0 || y == src.Height() - 1 || x == src.Width() - 1) {
                    out = static_cast<std::uint8_t>(at(y, x));
                } else {
                    const long cc = at(y, x);
                    const long s = cc + at(y - 1, x) + at(y + 1, x) + at(y, x - 1) + at(y, x + 1);
                    // Each product is rounded separately, and adding 32767 sends an exact half
                    // down: 1 at amount 1.5 becomes 1. A black pixel among white ones at amount 2
                    // gives -204, so the clamp must precede the narrowing.
                    const long v = ((cc * wc + 32767) >> 16) - ((s * wn + 32767) >> 16);
                    out = static_cast<std::uint8_t>(std::clamp(v, 0L, 255L));
                }
                dst.ScanLine(y)[3 * x + c] = out;
            }
        }
    }
    return dst;
}

struct Rgb {
    int r, g, b;
};

struct Hsl {
    int h, s, l;
};

// RGB to HSL, each 0..255; divisions truncate toward zero.
inline Hsl RgbToHsl(Rgb in) {
    const int r = in.r, g = in.g, b = in.b;
    const int cmax = std::max({r, g, b}), cmin = std::min({r, g, b});
    const int l = (cmax + cmin) >> 1;
    int h = 0, s = 0;
    // Grays skip this block with h and s at 0, which also keeps every divisor below from being
    // zero.
    if (cmax != cmin) {
        long d = (cmax - cmin) * 255L;
        s = static_cast<int>(l <= 127 ? d / (cmax + cmin) : d / (510 - cmax - cmin));
        d *= 6;
        long hh;
        if (r == cmax) {
            hh = (g - b) * 65025L / d;
        } else if (g == cmax) {
            hh = (b - r) * 65025L / d + 85;
        } else {
            hh = (r - g) * 65025L / d + 170;
        }
        // Only the red branch can go negative. Magenta gives -42, then 468, then 212 after the
        // modulo, which meets the end of the blue branch at 170 + 42.
        if (hh < 0) {
            hh += 510;
        }
        h = static_cast<int>(hh % 256);
    }
    return {h, s, l};
}

// The three adjustments of AdjustHSL on one colour.
inline Hsl AdjustHsl(Hsl c, int hue, int sat, int lum) {
    // The cast wraps hue around 256, so 250 + 10 becomes 4.
    c.h = static_cast<std::uint8_t>(c.h + hue);
    if (sat > 0) {
        c.s = std::clamp(c.s + sat, 0, 255);
    } else {
        // Lowering saturation scales it, so gray stays gray; raising it adds a constant, which
        // tints grays toward red because their hue is 0.
        c.s = std::clamp(c.s + (c.s * sat) / 255, 0, 255);
    }
    c.l = std::clamp(c.l + lum, 0, 255);
    return c;
}

// HSL to RGB, each 0..255.
inline Rgb HslToRgb(Hsl c) {
    const int h = c.h, s = c.s, l = c.l;
    const long v =
        l <= 127 ? ((s + 256L) * l) >> 8 : l + s - ((static_cast<long>(l) * s * 32897) >> 23);
    if (v <= 0) {
        return {l, l, l};
    }
    const long m = 2L * l - v;
    const long h6 = h * 6L;
    const long x = ((v - m) * (h6 & 255)) >> 8;
    const int V = static_cast<std::uint8_t>(v), M = static_cast<std::uint8_t>(m);
    const int up = static_cast<std::uint8_t>(m + x), down = static_cast<std::uint8_t>(v - x);
    // The high part of h6 picks one of six sectors and its low byte is the position inside it: hue
    // 85 gives 510, sector 1, position 254.
    switch (h6 >> 8) {
        case 0:
            return {V, up, M};
        case 1:
            return {down, V, M};
        case 2:
            return {M, V, up};
        case 3:
            return {M, down, V};
        case 4:
            return {up, M, V};
        default:
            return {V, M, down};
    }
}

// RGB to HSL, then the three adjustments, then HSL to RGB.
inline Rgb AdjustHSL(Rgb in, int hue, int sat, int lum) {
    // Zero adjustments do not guarantee the same colour back: pure green returns as 3, 253, 1
    // through truncation.
    return HslToRgb(AdjustHsl(RgbToHsl(in), hue, sat, lum));
}

}  // namespace tl::imaging::reference
