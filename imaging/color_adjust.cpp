#include "imaging/color_adjust.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "common/error.h"
#include "imaging/intrinsics.h"
#include "imaging/simd_level.h"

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

// One pixel at a time as a 32-bit word, through 32-bit tables whose entries already sit in
// their channel's byte (alpha 255 rides along in the red table): four loads and one store
// per pixel instead of six loads and four stores. Each pixel is read before it is
// written, so dst may be src.
void MapChannels(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, const TLUT8& red,
                 const TLUT8& green, const TLUT8& blue) {
    std::uint32_t tb[256], tg[256], tr[256];
    for (std::size_t k = 0; k < 256; ++k) {
        tb[k] = blue[k];
        tg[k] = std::uint32_t{green[k]} << 8;
        tr[k] = 0xFF000000u | (std::uint32_t{red[k]} << 16);
    }
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t v;
        std::memcpy(&v, src + 4 * i, 4);  // bytes blue, green, red, alpha, little-endian
        v = tb[v & 255u] | tg[(v >> 8) & 255u] | tr[(v >> 16) & 255u];
        std::memcpy(dst + 4 * i, &v, 4);
    }
}

// Sixteen pixels at a time with the byte permutes of AVX-512 VBMI: one permute looks a
// byte up in 128 table entries held in two registers, so two permutes and a blend on the
// index's top bit give the full 256-entry lookup. Every 64-byte block is loaded before it
// is stored, so Dst may be Src.
#define TL_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

struct VbmiTable {
    __m512i q[4];
};

TL_VBMI inline VbmiTable LoadTable(const std::uint8_t* t) {
    return VbmiTable{{_mm512_loadu_si512(t), _mm512_loadu_si512(t + 64),
                      _mm512_loadu_si512(t + 128), _mm512_loadu_si512(t + 192)}};
}

TL_VBMI inline __m512i Lookup(const VbmiTable& t, __m512i x) {
    const __m512i low = _mm512_permutex2var_epi8(t.q[0], x, t.q[1]);
    const __m512i high = _mm512_permutex2var_epi8(t.q[2], x, t.q[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

// Bytes are blue, green, red, alpha: the alpha bytes become 255.
TL_VBMI inline __m512i MapBlock(const VbmiTable& tb, const VbmiTable& tg, const VbmiTable& tr,
                                bool oneTable, __m512i x) {
    __m512i out = Lookup(tb, x);
    if (!oneTable) {
        out = _mm512_mask_mov_epi8(out, 0x2222222222222222ULL, Lookup(tg, x));
        out = _mm512_mask_mov_epi8(out, 0x4444444444444444ULL, Lookup(tr, x));
    }
    return _mm512_mask_mov_epi8(out, 0x8888888888888888ULL, _mm512_set1_epi8(-1));
}

TL_VBMI void MapChannelsVbmi(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels,
                             const std::uint8_t* red, const std::uint8_t* green,
                             const std::uint8_t* blue) {
    const VbmiTable tb = LoadTable(blue), tg = LoadTable(green), tr = LoadTable(red);
    const bool oneTable = red == green && green == blue;
    const std::size_t bytes = 4 * pixels;
    std::size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        _mm512_storeu_si512(dst + i, MapBlock(tb, tg, tr, oneTable, _mm512_loadu_si512(src + i)));
    }
    // Masked loads and stores only for the last part block: they are slow on some cores.
    if (i < bytes) {
        const __mmask64 live = (__mmask64{1} << (bytes - i)) - 1;
        _mm512_mask_storeu_epi8(
            dst + i, live, MapBlock(tb, tg, tr, oneTable, _mm512_maskz_loadu_epi8(live, src + i)));
    }
}

// Dst and Src may be the same picture.
void MapChannelsAny(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels,
                    const TLUT8& red, const TLUT8& green, const TLUT8& blue) {
    if (UseAvx512Vbmi()) {
        MapChannelsVbmi(src, dst, pixels, red.data(), green.data(), blue.data());
    } else {
        MapChannels(src, dst, pixels, red, green, blue);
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
    MapChannelsAny(Src->Data(), Dst->Data(), pixels, Table, Table, Table);
}

void BuildBalanceLUT(TLUT8& Table, int Setting) {
    BuildBalanceLUT(Table, Setting, BalanceBrightness.load(), BalanceContrast.load());
}

void BuildBalanceLUT(TLUT8& Table, int Setting, int Brightness, int Contrast) {
    const double brightness = Brightness;
    const double f = std::pow(2.0, (Contrast - 128) / 128.0);
    for (int i = 0; i < 256; ++i) {
        const double v =
            brightness + ((static_cast<double>(i) * Setting / 128.0 - 128.0) * f + 128.0) - 128.0;
        Table[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0));
    }
}

namespace {

void Saturate(std::uint8_t* p, std::size_t pixels, int saturation) {
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
        const int gray = (54 * p[2] + 184 * p[1] + 18 * p[0]) >> 8;
        for (int k = 0; k < 3; ++k) {
            p[k] = static_cast<std::uint8_t>(
                std::clamp(gray + (p[k] - gray) * saturation / 128, 0, 255));
        }
    }
}

// Calls run(row pointer, pixels) for rows first .. last-1 of a 32-bit picture: one call
// for rows without padding between them.
template <typename Run>
void ForRows(const ImageView& Bmp, int first, int last, Run run) {
    if (Bmp.format != PixelFormat::Bgra32) {
        throw std::invalid_argument("colour corrections need a 32-bit picture");
    }
    first = std::max(first, 0);
    last = std::min(last, Bmp.height);
    if (Bmp.data == nullptr || first >= last || Bmp.width <= 0) {
        return;
    }
    const auto width = static_cast<std::size_t>(Bmp.width);
    if (Bmp.stride == static_cast<std::ptrdiff_t>(width * 4)) {
        run(Bmp.Row(first), width * static_cast<std::size_t>(last - first));
        return;
    }
    for (int y = first; y < last; ++y) {
        run(Bmp.Row(y), width);
    }
}

}  // namespace

void ApplyBalanceLUTs(Bitmap* Dst, const Bitmap* Src, const TLUT8& RedTable,
                      const TLUT8& GreenTable, const TLUT8& BlueTable) {
    const std::size_t pixels = PrepareTarget(Dst, Src);
    MapChannelsAny(Src->Data(), Dst->Data(), pixels, RedTable, GreenTable, BlueTable);
    const int saturation = BalanceSaturation.load();
    if (saturation == 128) {
        return;
    }
    Saturate(Dst->Data(), pixels, saturation);
}

void ApplyLUTRows(const ImageView& Bmp, const TLUT8& Table, int first, int last) {
    ForRows(Bmp, first, last, [&](std::uint8_t* p, std::size_t pixels) {
        MapChannelsAny(p, p, pixels, Table, Table, Table);
    });
}

void ApplyBalanceLUTsRows(const ImageView& Bmp, const TLUT8& RedTable, const TLUT8& GreenTable,
                          const TLUT8& BlueTable, int saturation, int first, int last) {
    ForRows(Bmp, first, last, [&](std::uint8_t* p, std::size_t pixels) {
        MapChannelsAny(p, p, pixels, RedTable, GreenTable, BlueTable);
        if (saturation != 128) {
            Saturate(p, pixels, saturation);
        }
    });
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

// AdjustHSL for a run of pixels, one pixel at a time, straight from the conversions.
void AdjustHSLRun(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, int hue, int sat,
                  int lum) {
    for (std::size_t i = 0; i < pixels; ++i) {
        HSLColor hsl = RGBToHSL({src[4 * i + 2], src[4 * i + 1], src[4 * i]});
        const int s = hsl.S;
        hsl.H = static_cast<std::uint8_t>(hsl.H + hue);
        hsl.S =
            static_cast<std::uint8_t>(std::clamp(sat > 0 ? s + sat : s + s * sat / 255, 0, 255));
        hsl.L = static_cast<std::uint8_t>(std::clamp(hsl.L + lum, 0, 255));
        const RGBColor out = HSLToRGB(hsl);
        dst[4 * i] = out.B;
        dst[4 * i + 1] = out.G;
        dst[4 * i + 2] = out.R;
        dst[4 * i + 3] = 255;
    }
}

__attribute__((target("avx2"))) inline __m256i Select(__m256i mask, __m256i yes, __m256i no) {
    return _mm256_blendv_epi8(no, yes, mask);
}

__attribute__((target("avx2"))) inline __m256i TruncDiv(__m256i num, __m256i den) {
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(num), _mm256_cvtepi32_ps(den)));
}

// Eight pixels at a time, giving the same bytes as AdjustHSLRun:
// - the hue quotient (x) * 65025 div (6 * 255 * delta) equals (x) * 85 div (2 * delta)
//   exactly, and both it and the saturation quotient 255 * delta div (sum) are taken
//   from a 32-bit float division: numerator and divisor are exact in a float, and a
//   quotient that is not a whole number is at least 1/510 away from one, far more than
//   the float's rounding error, so truncation lands on the same integer (likewise
//   S * Sat / 255, whose quotient is at most 256);
// - a zero delta or sum is replaced by 1 before dividing and its lane's result dropped.
__attribute__((target("avx2"))) void AdjustHSLRunAvx2(const std::uint8_t* src, std::uint8_t* dst,
                                                      std::size_t pixels, int hue, int sat,
                                                      int lum) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i byte = _mm256_set1_epi32(255);
    const __m256i c127 = _mm256_set1_epi32(127);
    const __m256i c510 = _mm256_set1_epi32(510);
    const __m256i hueV = _mm256_set1_epi32(hue);
    const __m256i satV = _mm256_set1_epi32(sat);
    const __m256i lumV = _mm256_set1_epi32(lum);
    const __m256 c255f = _mm256_set1_ps(255.0f);
    std::size_t i = 0;
    for (; i + 8 <= pixels; i += 8) {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
        const __m256i b = _mm256_and_si256(px, byte);
        const __m256i g = _mm256_and_si256(_mm256_srli_epi32(px, 8), byte);
        const __m256i r = _mm256_and_si256(_mm256_srli_epi32(px, 16), byte);
        const __m256i cmax = _mm256_max_epi32(r, _mm256_max_epi32(g, b));
        const __m256i cmin = _mm256_min_epi32(r, _mm256_min_epi32(g, b));
        const __m256i total = _mm256_add_epi32(cmax, cmin);
        __m256i l = _mm256_srli_epi32(total, 1);
        const __m256i delta = _mm256_sub_epi32(cmax, cmin);
        const __m256i lowHalf = _mm256_cmpgt_epi32(_mm256_set1_epi32(128), l);  // l <= 127
        const __m256i sum = Select(lowHalf, total, _mm256_sub_epi32(c510, total));
        __m256i s = TruncDiv(_mm256_mullo_epi32(delta, byte), _mm256_max_epi32(sum, one));

        const __m256i isR = _mm256_cmpeq_epi32(r, cmax);
        const __m256i isG = _mm256_cmpeq_epi32(g, cmax);
        const __m256i num = Select(isR, _mm256_sub_epi32(g, b),
                                   Select(isG, _mm256_sub_epi32(b, r), _mm256_sub_epi32(r, g)));
        const __m256i offset =
            Select(isR, zero, Select(isG, _mm256_set1_epi32(85), _mm256_set1_epi32(170)));
        __m256i h = _mm256_add_epi32(
            TruncDiv(_mm256_mullo_epi32(num, _mm256_set1_epi32(85)),
                     _mm256_add_epi32(_mm256_max_epi32(delta, one), _mm256_max_epi32(delta, one))),
            offset);
        h = _mm256_add_epi32(h, _mm256_and_si256(_mm256_cmpgt_epi32(zero, h), c510));
        h = _mm256_andnot_si256(_mm256_cmpeq_epi32(delta, zero), h);
        h = _mm256_and_si256(_mm256_add_epi32(h, hueV), byte);

        if (sat > 0) {
            s = _mm256_add_epi32(s, satV);
        } else {
            const __m256 scaled =
                _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_mullo_epi32(s, satV)), c255f);
            s = _mm256_add_epi32(s, _mm256_cvttps_epi32(scaled));
        }
        s = _mm256_min_epi32(_mm256_max_epi32(s, zero), byte);
        l = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(l, lumV), zero), byte);

        const __m256i vLow = _mm256_srli_epi32(
            _mm256_mullo_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(256)), l), 8);
        const __m256i vHigh = _mm256_sub_epi32(
            _mm256_add_epi32(l, s),
            _mm256_srli_epi32(
                _mm256_mullo_epi32(_mm256_mullo_epi32(l, s), _mm256_set1_epi32(32897)), 23));
        const __m256i v = Select(_mm256_cmpgt_epi32(l, c127), vHigh, vLow);
        const __m256i m = _mm256_sub_epi32(_mm256_add_epi32(l, l), v);
        const __m256i h6 = _mm256_mullo_epi32(h, _mm256_set1_epi32(6));
        const __m256i x = _mm256_srai_epi32(
            _mm256_mullo_epi32(_mm256_sub_epi32(v, m), _mm256_and_si256(h6, byte)), 8);
        const __m256i up = _mm256_add_epi32(m, x);
        const __m256i down = _mm256_sub_epi32(v, x);
        const __m256i sector = _mm256_srli_epi32(h6, 8);
        const __m256i s0 = _mm256_cmpeq_epi32(sector, zero);
        const __m256i s1 = _mm256_cmpeq_epi32(sector, one);
        const __m256i s2 = _mm256_cmpeq_epi32(sector, _mm256_set1_epi32(2));
        const __m256i s3 = _mm256_cmpeq_epi32(sector, _mm256_set1_epi32(3));
        const __m256i s4 = _mm256_cmpeq_epi32(sector, _mm256_set1_epi32(4));
        const __m256i s5 = _mm256_cmpeq_epi32(sector, _mm256_set1_epi32(5));
        __m256i ro = Select(_mm256_or_si256(s0, s5), v, Select(s1, down, Select(s4, up, m)));
        __m256i go = Select(s0, up, Select(_mm256_or_si256(s1, s2), v, Select(s3, down, m)));
        __m256i bo = Select(_mm256_or_si256(s0, s1), m,
                            Select(s2, up, Select(_mm256_or_si256(s3, s4), v, down)));
        const __m256i gray = _mm256_cmpgt_epi32(one, v);  // v <= 0
        ro = _mm256_and_si256(Select(gray, l, ro), byte);
        go = _mm256_and_si256(Select(gray, l, go), byte);
        bo = _mm256_and_si256(Select(gray, l, bo), byte);
        const __m256i out =
            _mm256_or_si256(_mm256_or_si256(bo, _mm256_slli_epi32(go, 8)),
                            _mm256_or_si256(_mm256_slli_epi32(ro, 16),
                                            _mm256_set1_epi32(static_cast<int>(0xFF000000u))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), out);
    }
    AdjustHSLRun(src + 4 * i, dst + 4 * i, pixels - i, hue, sat, lum);
}

// Sixteen pixels at a time with AVX-512: the same steps as AdjustHSLRunAvx2, with mask
// registers in place of the blends.
#define TL_AVX512 __attribute__((target("avx512f,avx512bw")))

TL_AVX512 inline __m512i TruncDiv512(__m512i num, __m512i den) {
    return _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(num), _mm512_cvtepi32_ps(den)));
}

TL_AVX512 void AdjustHSLRun512(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels,
                               int hue, int sat, int lum) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i byte = _mm512_set1_epi32(255);
    const __m512i c510 = _mm512_set1_epi32(510);
    std::size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const __m512i px = _mm512_loadu_si512(src + 4 * i);
        const __m512i b = _mm512_and_si512(px, byte);
        const __m512i g = _mm512_and_si512(_mm512_srli_epi32(px, 8), byte);
        const __m512i r = _mm512_and_si512(_mm512_srli_epi32(px, 16), byte);
        const __m512i cmax = _mm512_max_epi32(r, _mm512_max_epi32(g, b));
        const __m512i cmin = _mm512_min_epi32(r, _mm512_min_epi32(g, b));
        const __m512i total = _mm512_add_epi32(cmax, cmin);
        __m512i l = _mm512_srli_epi32(total, 1);
        const __m512i delta = _mm512_sub_epi32(cmax, cmin);
        const __mmask16 lowHalf = _mm512_cmplt_epi32_mask(l, _mm512_set1_epi32(128));
        const __m512i sum = _mm512_mask_blend_epi32(lowHalf, _mm512_sub_epi32(c510, total), total);
        __m512i s = TruncDiv512(_mm512_mullo_epi32(delta, byte), _mm512_max_epi32(sum, one));

        const __mmask16 isR = _mm512_cmpeq_epi32_mask(r, cmax);
        const __mmask16 isG = _mm512_cmpeq_epi32_mask(g, cmax);
        __m512i num = _mm512_sub_epi32(r, g);
        num = _mm512_mask_sub_epi32(num, isG, b, r);
        num = _mm512_mask_sub_epi32(num, isR, g, b);
        __m512i offset = _mm512_set1_epi32(170);
        offset = _mm512_mask_mov_epi32(offset, isG, _mm512_set1_epi32(85));
        offset = _mm512_mask_mov_epi32(offset, isR, zero);
        const __m512i twiceDelta = _mm512_slli_epi32(_mm512_max_epi32(delta, one), 1);
        __m512i h = _mm512_add_epi32(
            TruncDiv512(_mm512_mullo_epi32(num, _mm512_set1_epi32(85)), twiceDelta), offset);
        h = _mm512_mask_add_epi32(h, _mm512_cmplt_epi32_mask(h, zero), h, c510);
        h = _mm512_maskz_mov_epi32(_mm512_cmpneq_epi32_mask(delta, zero), h);
        h = _mm512_and_si512(_mm512_add_epi32(h, _mm512_set1_epi32(hue)), byte);

        if (sat > 0) {
            s = _mm512_add_epi32(s, _mm512_set1_epi32(sat));
        } else {
            const __m512 scaled =
                _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_mullo_epi32(s, _mm512_set1_epi32(sat))),
                              _mm512_set1_ps(255.0f));
            s = _mm512_add_epi32(s, _mm512_cvttps_epi32(scaled));
        }
        s = _mm512_min_epi32(_mm512_max_epi32(s, zero), byte);
        l = _mm512_min_epi32(_mm512_max_epi32(_mm512_add_epi32(l, _mm512_set1_epi32(lum)), zero),
                             byte);

        const __m512i vLow = _mm512_srli_epi32(
            _mm512_mullo_epi32(_mm512_add_epi32(s, _mm512_set1_epi32(256)), l), 8);
        const __m512i vHigh = _mm512_sub_epi32(
            _mm512_add_epi32(l, s),
            _mm512_srli_epi32(
                _mm512_mullo_epi32(_mm512_mullo_epi32(l, s), _mm512_set1_epi32(32897)), 23));
        const __m512i v = _mm512_mask_blend_epi32(
            _mm512_cmpgt_epi32_mask(l, _mm512_set1_epi32(127)), vLow, vHigh);
        const __m512i m = _mm512_sub_epi32(_mm512_add_epi32(l, l), v);
        const __m512i h6 = _mm512_mullo_epi32(h, _mm512_set1_epi32(6));
        const __m512i x = _mm512_srai_epi32(
            _mm512_mullo_epi32(_mm512_sub_epi32(v, m), _mm512_and_si512(h6, byte)), 8);
        const __m512i up = _mm512_add_epi32(m, x);
        const __m512i down = _mm512_sub_epi32(v, x);
        const __m512i sector = _mm512_srli_epi32(h6, 8);
        const __mmask16 s0 = _mm512_cmpeq_epi32_mask(sector, zero);
        const __mmask16 s1 = _mm512_cmpeq_epi32_mask(sector, one);
        const __mmask16 s2 = _mm512_cmpeq_epi32_mask(sector, _mm512_set1_epi32(2));
        const __mmask16 s3 = _mm512_cmpeq_epi32_mask(sector, _mm512_set1_epi32(3));
        const __mmask16 s4 = _mm512_cmpeq_epi32_mask(sector, _mm512_set1_epi32(4));
        const __mmask16 s5 = _mm512_cmpeq_epi32_mask(sector, _mm512_set1_epi32(5));
        __m512i ro = _mm512_mask_mov_epi32(m, s4, up);
        ro = _mm512_mask_mov_epi32(ro, s1, down);
        ro = _mm512_mask_mov_epi32(ro, static_cast<__mmask16>(s0 | s5), v);
        __m512i go = _mm512_mask_mov_epi32(m, s3, down);
        go = _mm512_mask_mov_epi32(go, static_cast<__mmask16>(s1 | s2), v);
        go = _mm512_mask_mov_epi32(go, s0, up);
        __m512i bo = _mm512_mask_mov_epi32(down, static_cast<__mmask16>(s3 | s4), v);
        bo = _mm512_mask_mov_epi32(bo, s2, up);
        bo = _mm512_mask_mov_epi32(bo, static_cast<__mmask16>(s0 | s1), m);
        const __mmask16 gray = _mm512_cmple_epi32_mask(v, zero);
        ro = _mm512_and_si512(_mm512_mask_mov_epi32(ro, gray, l), byte);
        go = _mm512_and_si512(_mm512_mask_mov_epi32(go, gray, l), byte);
        bo = _mm512_and_si512(_mm512_mask_mov_epi32(bo, gray, l), byte);
        const __m512i out =
            _mm512_or_si512(_mm512_or_si512(bo, _mm512_slli_epi32(go, 8)),
                            _mm512_or_si512(_mm512_slli_epi32(ro, 16),
                                            _mm512_set1_epi32(static_cast<int>(0xFF000000u))));
        _mm512_storeu_si512(dst + 4 * i, out);
    }
    AdjustHSLRun(src + 4 * i, dst + 4 * i, pixels - i, hue, sat, lum);
}

void AdjustHSLAny(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, int hue, int sat,
                  int lum) {
    if (UseAvx512Vbmi()) {
        AdjustHSLRun512(src, dst, pixels, hue, sat, lum);
    } else if (UseAvx2()) {
        AdjustHSLRunAvx2(src, dst, pixels, hue, sat, lum);
    } else {
        AdjustHSLRun(src, dst, pixels, hue, sat, lum);
    }
}

}  // namespace

void AdjustHSL(Bitmap* Dst, const Bitmap* Src, int Hue, int Sat, int Lum) {
    const std::size_t pixels = PrepareTarget(Dst, Src);
    const int hue = Hue & 255;  // byte arithmetic: only the hue modulo 256 matters
    const int sat = std::clamp(Sat, -256, 256);
    const int lum = std::clamp(Lum, -256, 256);
    // Both runs read each pixel (or group of eight) before writing it, so Dst may be Src.
    AdjustHSLAny(Src->Data(), Dst->Data(), pixels, hue, sat, lum);
}

void AdjustHSLRows(const ImageView& Bmp, int Hue, int Sat, int Lum, int first, int last) {
    const int hue = Hue & 255;
    const int sat = std::clamp(Sat, -256, 256);
    const int lum = std::clamp(Lum, -256, 256);
    ForRows(Bmp, first, last, [&](std::uint8_t* p, std::size_t pixels) {
        AdjustHSLAny(p, p, pixels, hue, sat, lum);
    });
}

}  // namespace tl::imaging
