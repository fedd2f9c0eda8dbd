#include "imaging/color_adjust.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/error.h"

namespace tl::imaging {

std::atomic<int> BalanceBrightness{128};
std::atomic<int> BalanceContrast{128};
std::atomic<int> BalanceSaturation{128};

namespace {

// Checks the pictures and gives Dst Src's size; returns the pixel count.
std::size_t PrepareTarget(Bitmap* Dst, const Bitmap* Src) {
    if (Dst == nullptr) {
        throw Error("Destination is nil");
    }
    if (Src == nullptr) {
        throw Error("The source is nil");
    }
    if (Src->Format() != PixelFormat::Bgra32) {
        throw std::invalid_argument("colour corrections need a 32-bit picture");
    }
    Dst->SetSize(Src->Width(), Src->Height(), PixelFormat::Bgra32);
    // 32-bit rows have no padding, so the picture is one linear run of pixels.
    return static_cast<std::size_t>(Src->Width()) * static_cast<std::size_t>(Src->Height());
}

std::uint8_t ToByte(float v) {
    if (std::isnan(v)) {
        return 0;
    }
    // Round half to even, then keep the low byte as a byte conversion would.
    const float r = std::nearbyint(std::clamp(v, -1.0e6f, 1.0e6f));
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(r) & 0xFF);
}

__attribute__((target_clones("default", "avx2"))) void MapChannels(
    const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, std::size_t pixels,
    const std::uint8_t* __restrict red, const std::uint8_t* __restrict green,
    const std::uint8_t* __restrict blue) {
    for (std::size_t i = 0; i < pixels; ++i) {
        dst[4 * i] = blue[src[4 * i]];
        dst[4 * i + 1] = green[src[4 * i + 1]];
        dst[4 * i + 2] = red[src[4 * i + 2]];
        dst[4 * i + 3] = 255;
    }
}

// Dst and Src may be the same picture: each pixel is read before it is written.
void MapChannelsMaybeInPlace(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels,
                             const TLUT8& red, const TLUT8& green, const TLUT8& blue) {
    if (src != dst) {
        MapChannels(src, dst, pixels, red.data(), green.data(), blue.data());
        return;
    }
    constexpr std::size_t kChunk = 1024;
    std::uint8_t buffer[4 * kChunk];
    for (std::size_t i = 0; i < pixels; i += kChunk) {
        const std::size_t n = std::min(kChunk, pixels - i);
        MapChannels(src + 4 * i, buffer, n, red.data(), green.data(), blue.data());
        std::copy_n(buffer, 4 * n, dst + 4 * i);
    }
}

}  // namespace

void BuildLevelsLUT(const LevelsParams& Params, TLUT8& Table) {
    // Every step is rounded to a 32-bit float on purpose: the levels that land exactly on
    // a half (127 with neutral settings) depend on it.
    const float b = static_cast<float>(Params.Brightness) / 100.0f;
    const float c = static_cast<float>(Params.Contrast) / 100.0f;
    const float g = std::pow(10.0f, static_cast<float>(Params.Gamma) / 200.0f);
    const float lo = static_cast<float>(Params.InLow) / 255.0f;
    const float mid = static_cast<float>(Params.InMid) / 255.0f;
    const float hi = static_cast<float>(Params.InHigh) / 255.0f;
    const float outLo = static_cast<float>(Params.OutLow) / 255.0f;
    const float outHi = static_cast<float>(Params.OutHigh) / 255.0f;
    for (int i = 0; i < 256; ++i) {
        const float x = static_cast<float>(i) / 255.0f;
        float o;
        if (x < lo) {
            o = 0.0f;
        } else if (x > hi) {
            o = 1.0f;
        } else {
            float u;
            if (x < mid) {
                u = (x - lo) / 2.0f / (mid - lo);
            } else if (hi > mid) {
                u = (x - mid) / 2.0f / (hi - mid) + 0.5f;
            } else {
                u = 0.5f;  // x = mid = hi: the upper half is a single point, its start
            }
            const float v = g == 1.0f ? u : std::pow(u, g);
            o = (v - 0.5f) * (1.0f + c) + 0.5f + b;
            if (o < outLo) {
                o = outLo;
            }
            if (o > outHi) {
                o = outHi;
            }
        }
        Table[static_cast<std::size_t>(i)] = ToByte(o * 255.0f);
    }
}

void ApplyLUT(Bitmap* Dst, const Bitmap* Src, const TLUT8& Table) {
    const std::size_t pixels = PrepareTarget(Dst, Src);
    MapChannelsMaybeInPlace(Src->Data(), Dst->Data(), pixels, Table, Table, Table);
}

void BuildBalanceLUT(TLUT8& Table, int Setting) {
    const double brightness = BalanceBrightness.load();
    const double f = std::pow(2.0, (BalanceContrast.load() - 128) / 128.0);
    for (int i = 0; i < 256; ++i) {
        const double v =
            brightness + ((static_cast<double>(i) * Setting / 128.0 - 128.0) * f + 128.0) - 128.0;
        Table[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0));
    }
}

void ApplyBalanceLUTs(Bitmap* Dst, const Bitmap* Src, const TLUT8& RedTable,
                      const TLUT8& GreenTable, const TLUT8& BlueTable) {
    const std::size_t pixels = PrepareTarget(Dst, Src);
    MapChannelsMaybeInPlace(Src->Data(), Dst->Data(), pixels, RedTable, GreenTable, BlueTable);
    const int saturation = BalanceSaturation.load();
    if (saturation == 128) {
        return;
    }
    std::uint8_t* p = Dst->Data();
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
        const int gray = (54 * p[2] + 184 * p[1] + 18 * p[0]) >> 8;
        for (int k = 0; k < 3; ++k) {
            p[k] = static_cast<std::uint8_t>(
                std::clamp(gray + (p[k] - gray) * saturation / 128, 0, 255));
        }
    }
}

HSLColor RGBToHSL(RGBColor c) {
    const int r = c.R, g = c.G, b = c.B;
    const int cmax = std::max({r, g, b});
    const int cmin = std::min({r, g, b});
    const int l = (cmax + cmin) >> 1;
    if (cmax == cmin) {
        return {0, 0, static_cast<std::uint8_t>(l)};
    }
    int d = (cmax - cmin) * 255;
    const int s = l <= 127 ? d / (cmax + cmin) : d / (510 - cmax - cmin);
    d *= 6;
    int h;
    if (r == cmax) {
        h = (g - b) * 65025 / d;
    } else if (g == cmax) {
        h = (b - r) * 65025 / d + 85;
    } else {
        h = (r - g) * 65025 / d + 170;
    }
    if (h < 0) {
        h += 510;
    }
    return {static_cast<std::uint8_t>(h % 256), static_cast<std::uint8_t>(s),
            static_cast<std::uint8_t>(l)};
}

RGBColor HSLToRGB(HSLColor c) {
    const int h = c.H, s = c.S, l = c.L;
    const int v = l <= 127 ? ((s + 256) * l) >> 8 : l + s - ((l * s * 32897) >> 23);
    if (v <= 0) {
        return {c.L, c.L, c.L};
    }
    const int m = 2 * l - v;
    const int h6 = h * 6;
    const int f = h6 & 255;
    const int x = ((v - m) * f) >> 8;
    const auto V = static_cast<std::uint8_t>(v), M = static_cast<std::uint8_t>(m);
    const auto up = static_cast<std::uint8_t>(m + x), down = static_cast<std::uint8_t>(v - x);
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

namespace {

// AdjustHSL for a run of pixels, written without branches so that it widens to vectors.
// It gives the same bytes as RGBToHSL, the three adjustments and HSLToRGB:
// - the hue quotient (x) * 65025 div (6 * 255 * delta) equals (x) * 85 div (2 * delta)
//   exactly, and both it and the saturation quotient 255 * delta div (sum) are taken
//   from a 32-bit float division: numerator and divisor are exact in a float, and a
//   quotient that is not a whole number is at least 1/510 away from one, far more than
//   the float's rounding error, so truncation lands on the same integer;
// - Sat and Lum are clamped to -256..256 first, which changes no result.
__attribute__((target_clones("default", "avx2"))) void AdjustHSLRun(
    const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, std::size_t pixels, int hue,
    int sat, int lum) {
    for (std::size_t i = 0; i < pixels; ++i) {
        const int b = src[4 * i], g = src[4 * i + 1], r = src[4 * i + 2];
        const int cmax = std::max(r, std::max(g, b));
        const int cmin = std::min(r, std::min(g, b));
        int l = (cmax + cmin) >> 1;
        const int delta = cmax - cmin;
        const int sum = l <= 127 ? cmax + cmin : 510 - cmax - cmin;
        const int safeDelta = delta == 0 ? 1 : delta;
        const int safeSum = sum == 0 ? 1 : sum;
        int s = static_cast<int>(static_cast<float>(255 * delta) / static_cast<float>(safeSum));
        const int num = r == cmax ? g - b : (g == cmax ? b - r : r - g);
        const int offset = r == cmax ? 0 : (g == cmax ? 85 : 170);
        int h = static_cast<int>(static_cast<float>(num * 85) / static_cast<float>(2 * safeDelta)) +
                offset;
        h = h < 0 ? h + 510 : h;
        h = delta == 0 ? 0 : h;

        h = (h + hue) & 255;
        const int scaled =
            s + static_cast<int>(static_cast<float>(s * sat) / 255.0f);  // truncates toward 0
        s = sat > 0 ? s + sat : scaled;
        s = std::clamp(s, 0, 255);
        l = std::clamp(l + lum, 0, 255);

        const int v = l <= 127 ? ((s + 256) * l) >> 8 : l + s - ((l * s * 32897) >> 23);
        const int m = 2 * l - v;
        const int h6 = h * 6;
        const int x = ((v - m) * (h6 & 255)) >> 8;
        const int up = m + x, down = v - x;
        const int sector = h6 >> 8;
        int ro = sector == 0 || sector == 5 ? v : (sector == 1 ? down : (sector == 4 ? up : m));
        int go = sector == 0 ? up : (sector <= 2 ? v : (sector == 3 ? down : m));
        int bo = sector <= 1 ? m : (sector == 2 ? up : (sector <= 4 ? v : down));
        const bool gray = v <= 0;
        ro = gray ? l : ro;
        go = gray ? l : go;
        bo = gray ? l : bo;
        dst[4 * i] = static_cast<std::uint8_t>(bo);
        dst[4 * i + 1] = static_cast<std::uint8_t>(go);
        dst[4 * i + 2] = static_cast<std::uint8_t>(ro);
        dst[4 * i + 3] = 255;
    }
}

}  // namespace

void AdjustHSL(Bitmap* Dst, const Bitmap* Src, int Hue, int Sat, int Lum) {
    const std::size_t pixels = PrepareTarget(Dst, Src);
    const int hue = Hue & 255;  // byte arithmetic: only the hue modulo 256 matters
    const int sat = std::clamp(Sat, -256, 256);
    const int lum = std::clamp(Lum, -256, 256);
    const std::uint8_t* src = Src->Data();
    std::uint8_t* dst = Dst->Data();
    if (src != dst) {
        AdjustHSLRun(src, dst, pixels, hue, sat, lum);
        return;
    }
    constexpr std::size_t kChunk = 1024;
    std::uint8_t buffer[4 * kChunk];
    for (std::size_t i = 0; i < pixels; i += kChunk) {
        const std::size_t n = std::min(kChunk, pixels - i);
        AdjustHSLRun(src + 4 * i, buffer, n, hue, sat, lum);
        std::copy_n(buffer, 4 * n, dst + 4 * i);
    }
}

}  // namespace tl::imaging
