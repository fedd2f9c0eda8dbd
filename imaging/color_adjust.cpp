/*
 * Colour corrections for 32-bit pictures: a correction is either a 256-entry table looked up per
 * channel, or a trip of each pixel to hue, saturation and lightness and back. Callers build a
 * table first and then apply it, to a whole picture (checked and sized by PrepareTarget) or in
 * place to a range of rows (cut by ForRows). Both routes end in a dispatcher that picks scalar or
 * vector code by what the processor offers, with the scalar code setting the expected bytes. The
 * balance settings are the only shared state: brightness and contrast enter when a table is built,
 * saturation when the tables are applied.
 */
#include "imaging/color_adjust.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "common/error.h"
#include "imaging/hsl_lanes.h"
#include "imaging/intrinsics.h"
#include "imaging/simd_level.h"

namespace tl::imaging {

// 128 is neutral for all three: the brightness offset cancels out, the contrast factor is 2^0 = 1
// and the saturation step is skipped. A change of brightness or contrast shows only after the
// tables are built again.
std::atomic<int> BalanceBrightness{128};
std::atomic<int> BalanceContrast{128};
std::atomic<int> BalanceSaturation{128};

namespace {

// Checks the pictures and gives Dst Src's size; returns the pixel count.
std::size_t PrepareTarget(Bitmap* Dst, const Bitmap* Src) {
    // Every check comes before SetSize, so a rejected call leaves the destination as it was. A
    // null picture throws Error, a wrong pixel format std::invalid_argument.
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

// Wraps instead of saturating: 256 gives 0 and -1 gives 255, so a caller that wants limits must
// apply them first. Halves go to the even neighbour: 126.5 gives 126 and 127.5 gives 128. Clamping
// to a million either way keeps the conversion to a 32-bit integer defined for huge or infinite
// values; a NaN would pass through the clamp and is caught before it.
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
    // Shifting the entries once here spares the shifts per pixel. With red[10] = 20, tr[10] is
    // 0xFF140000, which can be ORed with the blue and green words because no two tables share a
    // bit.
    std::uint32_t tb[256], tg[256], tr[256];
    for (std::size_t k = 0; k < 256; ++k) {
        tb[k] = blue[k];
        tg[k] = std::uint32_t{green[k]} << 8;
        tr[k] = 0xFF000000u | (std::uint32_t{red[k]} << 16);
    }
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t v;
        std::memcpy(&v, src + 4 * i, 4);  // bytes blue, green, red, alpha, little-endian
        // The source's alpha byte is never looked at; the result's alpha comes from the red table.
        v = tb[v & 255u] | tg[(v >> 8) & 255u] | tr[(v >> 16) & 255u];
        std::memcpy(dst + 4 * i, &v, 4);
    }
}

// Sixteen pixels at a time with the byte permutes of AVX-512 VBMI: one permute looks a
// byte up in 128 table entries held in two registers, so two permutes and a blend on the
// index's top bit give the full 256-entry lookup. Every 64-byte block is loaded before it
// is stored, so Dst may be Src.
#define TL_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The 256 table entries in order, 64 to a register.
struct VbmiTable {
    __m512i q[4];
};

TL_VBMI inline VbmiTable LoadTable(const std::uint8_t* t) {
    return VbmiTable{{_mm512_loadu_si512(t), _mm512_loadu_si512(t + 64),
                      _mm512_loadu_si512(t + 128), _mm512_loadu_si512(t + 192)}};
}

// A permute uses the low seven bits of each index byte: bit 6 picks the register and bits 0 to 5
// the entry, while bit 7 is ignored. Both halves can therefore use x unchanged. For byte 200 the
// low seven bits are 72, which is entry 8 of the second register; its top bit is set, so the
// result comes from the high pair, entry 192 + 8 = 200.
TL_VBMI inline __m512i Lookup(const VbmiTable& t, __m512i x) {
    const __m512i low = _mm512_permutex2var_epi8(t.q[0], x, t.q[1]);
    const __m512i high = _mm512_permutex2var_epi8(t.q[2], x, t.q[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

// Bytes are blue, green, red, alpha: the alpha bytes become 255.
TL_VBMI inline __m512i MapBlock(const VbmiTable& tb, const VbmiTable& tg, const VbmiTable& tr,
                                bool oneTable, __m512i x) {
    // The blue table is looked up for all 64 bytes. With one table for all channels that already
    // gives the right green and red, and two lookups are saved.
    __m512i out = Lookup(tb, x);
    if (!oneTable) {
        // One mask bit stands for one byte, so each hex digit covers one pixel: 2 marks its green
        // byte, 4 its red and 8 its alpha.
        out = _mm512_mask_mov_epi8(out, 0x2222222222222222ULL, Lookup(tg, x));
        out = _mm512_mask_mov_epi8(out, 0x4444444444444444ULL, Lookup(tr, x));
    }
    return _mm512_mask_mov_epi8(out, 0x8888888888888888ULL, _mm512_set1_epi8(-1));
}

TL_VBMI void MapChannelsVbmi(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels,
                             const std::uint8_t* red, const std::uint8_t* green,
                             const std::uint8_t* blue) {
    const VbmiTable tb = LoadTable(blue), tg = LoadTable(green), tr = LoadTable(red);
    // Compares addresses, not contents. Equal tables at different addresses take the longer way
    // and give the same bytes.
    const bool oneTable = red == green && green == blue;
    const std::size_t bytes = 4 * pixels;
    std::size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        _mm512_storeu_si512(dst + i, MapBlock(tb, tg, tr, oneTable, _mm512_loadu_si512(src + i)));
    }
    // Masked loads and stores only for the last part block: they are slow on some cores.
    if (i < bytes) {
        // Between 4 and 60 bytes are left here, so the shift stays below 64 and is defined. For 17
        // pixels, 68 bytes, one full block is done and the mask is 0xF for the last 4. Masked-out
        // bytes are neither read nor written, which keeps the access inside the picture.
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

// Builds the table of a levels correction: the input range is stretched so that InLow goes to 0,
// InMid to 0.5 and InHigh to 1, then come gamma, contrast around the middle, brightness, and the
// output limits. Brightness and Contrast are percentages: a Contrast of -100 makes the factor 0
// and flattens the range to 0.5 plus brightness.
void BuildLevelsLUT(const LevelsParams& Params, TLUT8& Table) {
    // Every step is rounded to a 32-bit float on purpose: the levels that land exactly on
    // a half (127 with neutral settings) depend on it.
    const float b = static_cast<float>(Params.Brightness) / 100.0f;
    const float c = static_cast<float>(Params.Contrast) / 100.0f;
    // Gamma 0 gives the exponent 1, 200 gives 10 and -200 gives 0.1. Since u lies between 0 and 1,
    // a positive Gamma darkens the middle levels and a negative one lightens them.
    const float g = std::pow(10.0f, static_cast<float>(Params.Gamma) / 200.0f);
    const float lo = static_cast<float>(Params.InLow) / 255.0f;
    const float mid = static_cast<float>(Params.InMid) / 255.0f;
    const float hi = static_cast<float>(Params.InHigh) / 255.0f;
    const float outLo = static_cast<float>(Params.OutLow) / 255.0f;
    const float outHi = static_cast<float>(Params.OutHigh) / 255.0f;
    for (int i = 0; i < 256; ++i) {
        const float x = static_cast<float>(i) / 255.0f;
        float o;
        // Levels outside the input range become 0 or 255 directly; gamma, contrast, brightness and
        // the output limits apply only to levels inside it, both ends included.
        if (x < lo) {
            o = 0.0f;
        } else if (x > hi) {
            o = 1.0f;
        } else {
            float u;
            // No divisor can be zero here. Reaching this branch means lo <= x < mid, so mid - lo
            // is positive; if InMid equals InLow, the branch is never taken. The strict comparison
            // sends x = mid to the upper half, where it gives exactly 0.5.
            if (x < mid) {
                u = (x - lo) / 2.0f / (mid - lo);
            } else if (hi > mid) {
                u = (x - mid) / 2.0f / (hi - mid) + 0.5f;
            } else {
                u = 0.5f;  // x = mid = hi: the upper half is a single point, its start
            }
            // An exponent of exactly 1 skips pow, so u goes on unchanged.
            const float v = g == 1.0f ? u : std::pow(u, g);
            o = (v - 0.5f) * (1.0f + c) + 0.5f + b;
            // The upper limit is tested last and wins: if OutLow is above OutHigh, every level
            // inside the input range ends at OutHigh.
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

// Passing the same table three times is what lets the vector code get by with one lookup per
// block.
void ApplyLUT(Bitmap* Dst, const Bitmap* Src, const TLUT8& Table) {
    const std::size_t pixels = PrepareTarget(Dst, Src);
    MapChannelsAny(Src->Data(), Dst->Data(), pixels, Table, Table, Table);
}

void BuildBalanceLUT(TLUT8& Table, int Setting) {
    BuildBalanceLUT(Table, Setting, BalanceBrightness.load(), BalanceContrast.load());
}

// Setting is the channel's gain with 128 as 1, contrast a power of two around level 128, and
// brightness an offset from 128. With Setting 128, Brightness 128 and Contrast 256 the factor is
// 2, so level 100 becomes (100 - 128) * 2 + 128 = 72. Unlike the levels table, results beyond 0 to
// 255 stick to the nearer end instead of wrapping.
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

// Moves each colour byte away from or towards the pixel's grey value: 0 gives grey, 128 changes
// nothing, 256 doubles the distance. For red 200, green 100, blue 50 the grey is 30100 >> 8 = 117,
// and saturation 64 gives red 117 + 41 = 158, green 117 - 8 = 109 and blue 117 - 33 = 84. Alpha is
// left alone.
void Saturate(std::uint8_t* p, std::size_t pixels, int saturation) {
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
        // The weights add up to 256, so a grey pixel yields its own level and stays unchanged at
        // any saturation. The value must be taken before the loop below overwrites the bytes it is
        // made of.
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
    // The format is checked before the range, so a wrong format throws even when there are no rows
    // to work on.
    if (Bmp.format != PixelFormat::Bgra32) {
        throw std::invalid_argument("colour corrections need a 32-bit picture");
    }
    // A range reaching past the picture is cut to it, and an empty one ends without a call.
    first = std::max(first, 0);
    last = std::min(last, Bmp.height);
    if (Bmp.data == nullptr || first >= last || Bmp.width <= 0) {
        return;
    }
    const auto width = static_cast<std::size_t>(Bmp.width);
    // Only a stride of exactly four bytes per pixel allows one run over all rows. With any other
    // stride, padded or negative, each row is its own run and the bytes between rows stay
    // untouched.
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
    // Read once, so the whole picture gets one value even if the setting changes meanwhile.
    // Saturation works on the mapped bytes in Dst, so it has to follow the tables.
    const int saturation = BalanceSaturation.load();
    if (saturation == 128) {
        return;
    }
    Saturate(Dst->Data(), pixels, saturation);
}

// Works in place and writes nothing but the given rows, so calls for separate row ranges of one
// picture do not depend on each other.
void ApplyLUTRows(const ImageView& Bmp, const TLUT8& Table, int first, int last) {
    ForRows(Bmp, first, last, [&](std::uint8_t* p, std::size_t pixels) {
        MapChannelsAny(p, p, pixels, Table, Table, Table);
    });
}

// Saturation is an argument here, not read from BalanceSaturation, so that calls for several
// ranges of one picture can be given the same value.
void ApplyBalanceLUTsRows(const ImageView& Bmp, const TLUT8& RedTable, const TLUT8& GreenTable,
                          const TLUT8& BlueTable, int saturation, int first, int last) {
    ForRows(Bmp, first, last, [&](std::uint8_t* p, std::size_t pixels) {
        MapChannelsAny(p, p, pixels, RedTable, GreenTable, BlueTable);
        if (saturation != 128) {
            Saturate(p, pixels, saturation);
        }
    });
}

// Integer conversion with all three results in a byte. Hue runs around a circle of 255 units with
// red at 0, green at 85 and blue at 170. Yellow (255, 255, 0) gives hue 42, saturation 255 and
// lightness 127.
HSLColor RGBToHSL(RGBColor c) {
    const int r = c.R, g = c.G, b = c.B;
    const int cmax = std::max({r, g, b});
    const int cmin = std::min({r, g, b});
    const int l = (cmax + cmin) >> 1;
    // Greys have no hue and get 0. Leaving here also keeps every divisor below from being zero:
    // cmax + cmin is then at least 1 and at most 509.
    if (cmax == cmin) {
        return {0, 0, static_cast<std::uint8_t>(l)};
    }
    int d = (cmax - cmin) * 255;
    const int s = l <= 127 ? d / (cmax + cmin) : d / (510 - cmax - cmin);
    d *= 6;
    int h;
    // With d now six times 255 times the spread, each quotient is 42.5 times a ratio between -1
    // and 1, cut towards zero. When two channels tie for the maximum, red is taken before green
    // and green before blue.
    if (r == cmax) {
        h = (g - b) * 65025 / d;
    } else if (g == cmax) {
        h = (b - r) * 65025 / d + 85;
    } else {
        h = (r - g) * 65025 / d + 170;
    }
    // Only the red branch can go negative, the others start at 85 and 170. Magenta (255, 0, 255)
    // gives -42, then 468, and 468 % 256 = 212.
    if (h < 0) {
        h += 510;
    }
    return {static_cast<std::uint8_t>(h % 256), static_cast<std::uint8_t>(s),
            static_cast<std::uint8_t>(l)};
}

// Builds the largest channel v and the smallest m from lightness and saturation, then places the
// third between them by hue. Rounding down makes the way back inexact: hue 42, saturation 255,
// lightness 127, which came from (255, 255, 0), gives v = 253, m = 1, x = 248 and so (253, 249,
// 1).
RGBColor HSLToRGB(HSLColor c) {
    const int h = c.H, s = c.S, l = c.L;
    // Multiplying by 32897 and shifting by 23 is a division by 255. The largest product, 255 * 255
    // * 32897, still fits a signed 32-bit integer.
    const int v = l <= 127 ? ((s + 256) * l) >> 8 : l + s - ((l * s * 32897) >> 23);
    // Happens only for lightness 0, which is black at any hue and saturation.
    if (v <= 0) {
        return {c.L, c.L, c.L};
    }
    const int m = 2 * l - v;
    // Six times the hue splits into the sixth of the circle, 0 to 5, in the high part and the
    // position within it, 0 to 255, in the low byte.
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
    // Even with hue, sat and lum all 0 a pixel passes through both conversions, so their rounding
    // shows in the result.
    for (std::size_t i = 0; i < pixels; ++i) {
        HSLColor hsl = RGBToHSL({src[4 * i + 2], src[4 * i + 1], src[4 * i]});
        const int s = hsl.S;
        // The byte conversion takes the hue around the circle: 250 + 10 becomes 4.
        hsl.H = static_cast<std::uint8_t>(hsl.H + hue);
        // A positive sat is added outright, so greys gain saturation too; a negative one scales,
        // so greys stay at 0 and -255 removes all colour.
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

// AdjustHSL in 16-bit lanes: sixteen pixels a step with AVX2, thirty-two with AVX-512,
// giving the bytes AdjustHSLRun gives (see hsl_lanes.inc; the tests compare every stage
// with the conversions over all their inputs).
namespace lanes_avx2 {
// These macros are the operations hsl_lanes.inc is written in. It is included once per instruction
// set, each time inside its own namespace, and the macros are undefined afterwards so that the
// next set can define them anew.
#define TL_LANES_FN __attribute__((target("avx2"))) inline
using V = __m256i;
using M = __m256i;
constexpr std::size_t kLanes = 16;
// The cast keeps the bit pattern of constants above 32767, which the signed parameter could not
// hold as a value.
#define SET1(x) _mm256_set1_epi16(static_cast<short>(x))
#define ADD _mm256_add_epi16
#define SUB _mm256_sub_epi16
#define MUL _mm256_mullo_epi16
#define SLLI _mm256_slli_epi16
#define SRLI _mm256_srli_epi16
#define AND _mm256_and_si256
#define OR _mm256_or_si256
#define MINU _mm256_min_epu16
#define MAXS _mm256_max_epi16
#define MINS _mm256_min_epi16
#define EQ _mm256_cmpeq_epi16
#define GTS _mm256_cmpgt_epi16
// A comparison here yields a whole vector with all bits of a true lane set, so it can steer a byte
// blend and serve as a value without conversion. The blend takes the choice for a clear mask
// first, hence the swapped order.
#define SEL(m, yes, no) _mm256_blendv_epi8(no, yes, m)
#define MASKV(m) (m)
#define LOAD16(p) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
#define STORE16(p, v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v)
// Two registers of eight 32-bit pixels packed into 16-bit lanes. The pack works within
// each 128-bit half, and the unpacks of STOREPX undo exactly its order.
#define LOADPX(p, b, g, r)                                                                 \
    do {                                                                                   \
        const __m256i px0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));       \
        const __m256i px1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p) + 1);   \
        const __m256i byte = _mm256_set1_epi32(255);                                       \
        b = _mm256_packus_epi32(_mm256_and_si256(px0, byte), _mm256_and_si256(px1, byte)); \
        g = _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(px0, 8), byte),         \
                                _mm256_and_si256(_mm256_srli_epi32(px1, 8), byte));        \
        r = _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(px0, 16), byte),        \
                                _mm256_and_si256(_mm256_srli_epi32(px1, 16), byte));       \
    } while (false)
// Each lane must hold 0 to 255: green is shifted into the byte above blue, and alpha 255 sits
// above red. Interleaving the two words gives the byte order blue, green, red, alpha.
#define STOREPX(p, b, g, r)                                                                    \
    do {                                                                                       \
        const __m256i bg = _mm256_or_si256(b, _mm256_slli_epi16(g, 8));                        \
        const __m256i ra = _mm256_or_si256(r, _mm256_set1_epi16(static_cast<short>(0xFF00)));  \
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_unpacklo_epi16(bg, ra));     \
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p) + 1, _mm256_unpackhi_epi16(bg, ra)); \
    } while (false)
#include "imaging/hsl_lanes.inc"
#undef TL_LANES_FN
#undef SET1
#undef ADD
#undef SUB
#undef MUL
#undef SLLI
#undef SRLI
#undef AND
#undef OR
#undef MINU
#undef MAXS
#undef MINS
#undef EQ
#undef GTS
#undef SEL
#undef MASKV
#undef LOAD16
#undef STORE16
#undef LOADPX
#undef STOREPX
}  // namespace lanes_avx2

namespace lanes_avx512 {
// The same operations for 512-bit registers. Comparisons now give one bit per lane in a mask
// register, so M differs from V, and MASKV has to widen a mask before it can be used as a vector.
#define TL_LANES_FN __attribute__((target("avx512f,avx512bw"))) inline
using V = __m512i;
using M = __mmask32;
constexpr std::size_t kLanes = 32;
#define SET1(x) _mm512_set1_epi16(static_cast<short>(x))
#define ADD _mm512_add_epi16
#define SUB _mm512_sub_epi16
#define MUL _mm512_mullo_epi16
#define SLLI _mm512_slli_epi16
#define SRLI _mm512_srli_epi16
#define AND _mm512_and_si512
#define OR _mm512_or_si512
#define MINU _mm512_min_epu16
#define MAXS _mm512_max_epi16
#define MINS _mm512_min_epi16
#define EQ _mm512_cmpeq_epi16_mask
#define GTS _mm512_cmpgt_epi16_mask
#define SEL(m, yes, no) _mm512_mask_blend_epi16(m, no, yes)
#define MASKV(m) _mm512_movm_epi16(m)
#define LOAD16(p) _mm512_loadu_si512(p)
#define STORE16(p, v) _mm512_storeu_si512(p, v)
// The second half is found by adding 64 to p itself, so p must be a byte pointer.
#define LOADPX(p, b, g, r)                                                                 \
    do {                                                                                   \
        const __m512i px0 = _mm512_loadu_si512(p);                                         \
        const __m512i px1 = _mm512_loadu_si512((p) + 64);                                  \
        const __m512i byte = _mm512_set1_epi32(255);                                       \
        b = _mm512_packus_epi32(_mm512_and_si512(px0, byte), _mm512_and_si512(px1, byte)); \
        g = _mm512_packus_epi32(_mm512_and_si512(_mm512_srli_epi32(px0, 8), byte),         \
                                _mm512_and_si512(_mm512_srli_epi32(px1, 8), byte));        \
        r = _mm512_packus_epi32(_mm512_and_si512(_mm512_srli_epi32(px0, 16), byte),        \
                                _mm512_and_si512(_mm512_srli_epi32(px1, 16), byte));       \
    } while (false)
#define STOREPX(p, b, g, r)                                                                   \
    do {                                                                                      \
        const __m512i bg = _mm512_or_si512(b, _mm512_slli_epi16(g, 8));                       \
        const __m512i ra = _mm512_or_si512(r, _mm512_set1_epi16(static_cast<short>(0xFF00))); \
        _mm512_storeu_si512(p, _mm512_unpacklo_epi16(bg, ra));                                \
        _mm512_storeu_si512((p) + 64, _mm512_unpackhi_epi16(bg, ra));                         \
    } while (false)
#include "imaging/hsl_lanes.inc"
#undef TL_LANES_FN
#undef SET1
#undef ADD
#undef SUB
#undef MUL
#undef SLLI
#undef SRLI
#undef AND
#undef OR
#undef MINU
#undef MAXS
#undef MINS
#undef EQ
#undef GTS
#undef SEL
#undef MASKV
#undef LOAD16
#undef STORE16
#undef LOADPX
#undef STOREPX
}  // namespace lanes_avx512

// Whole groups of 16 go through the lanes and the rest, at most 15 pixels, through the scalar run:
// 50 pixels split into 48 and 2. The results join without a seam only as long as both give the
// same bytes.
__attribute__((target("avx2"))) void AdjustHSLRunAvx2(const std::uint8_t* src, std::uint8_t* dst,
                                                      std::size_t pixels, int hue, int sat,
                                                      int lum) {
    const std::size_t bulk = pixels - pixels % lanes_avx2::kLanes;
    lanes_avx2::AdjustHSLLanes(src, dst, bulk, hue, sat, lum);
    AdjustHSLRun(src + 4 * bulk, dst + 4 * bulk, pixels - bulk, hue, sat, lum);
}

__attribute__((target("avx512f,avx512bw"))) void AdjustHSLRun512(const std::uint8_t* src,
                                                                 std::uint8_t* dst,
                                                                 std::size_t pixels, int hue,
                                                                 int sat, int lum) {
    const std::size_t bulk = pixels - pixels % lanes_avx512::kLanes;
    lanes_avx512::AdjustHSLLanes(src, dst, bulk, hue, sat, lum);
    AdjustHSLRun(src + 4 * bulk, dst + 4 * bulk, pixels - bulk, hue, sat, lum);
}

// Expects hue within 0 to 255 and sat and lum within -256 to 256, as AdjustHSL and AdjustHSLRows
// reduce them.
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
    // Nothing is lost by these limits: a change of 256 already drives any saturation or lightness
    // to its end. They keep the numbers small for the 16-bit lanes.
    const int sat = std::clamp(Sat, -256, 256);
    const int lum = std::clamp(Lum, -256, 256);
    // Both runs read each pixel (or group of eight) before writing it, so Dst may be Src.
    AdjustHSLAny(Src->Data(), Dst->Data(), pixels, hue, sat, lum);
}

// The in-place form for a range of rows. It reduces the arguments exactly as AdjustHSL does, so
// both give a pixel the same result.
void AdjustHSLRows(const ImageView& Bmp, int Hue, int Sat, int Lum, int first, int last) {
    const int hue = Hue & 255;
    const int sat = std::clamp(Sat, -256, 256);
    const int lum = std::clamp(Lum, -256, 256);
    ForRows(Bmp, first, last, [&](std::uint8_t* p, std::size_t pixels) {
        AdjustHSLAny(p, p, pixels, hue, sat, lum);
    });
}

namespace hsl_lanes {

// The stages of AdjustHSL one by one, on separate planes with one 16-bit element per value,
// choosing the instruction set in the same order as AdjustHSLAny. The scalar branch goes through
// the plain conversions and keeps only the low byte of each input.
void ToHSLPlanes(const std::uint16_t* r, const std::uint16_t* g, const std::uint16_t* b,
                 std::uint16_t* h, std::uint16_t* s, std::uint16_t* l, std::size_t count) {
    if (UseAvx512Vbmi()) {
        lanes_avx512::ToHSLPlanes(r, g, b, h, s, l, count);
    } else if (UseAvx2()) {
        lanes_avx2::ToHSLPlanes(r, g, b, h, s, l, count);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const HSLColor c =
                RGBToHSL({static_cast<std::uint8_t>(r[i]), static_cast<std::uint8_t>(g[i]),
                          static_cast<std::uint8_t>(b[i])});
            h[i] = c.H;
            s[i] = c.S;
            l[i] = c.L;
        }
    }
}

// Changes the three planes in place and reduces the arguments itself, so callers may pass them
// raw. The scalar formulas must stay the same as those in AdjustHSLRun.
void AdjustPlanes(std::uint16_t* h, std::uint16_t* s, std::uint16_t* l, std::size_t count, int hue,
                  int sat, int lum) {
    hue &= 255;
    sat = std::clamp(sat, -256, 256);
    lum = std::clamp(lum, -256, 256);
    if (UseAvx512Vbmi()) {
        lanes_avx512::AdjustPlanes(h, s, l, count, hue, sat, lum);
    } else if (UseAvx2()) {
        lanes_avx2::AdjustPlanes(h, s, l, count, hue, sat, lum);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const int sv = s[i];
            // The hue wraps within a byte although the plane's elements are 16 bits wide;
            // saturation and lightness stop at 0 and 255 instead.
            h[i] = static_cast<std::uint8_t>(h[i] + hue);
            s[i] = static_cast<std::uint16_t>(
                std::clamp(sat > 0 ? sv + sat : sv + sv * sat / 255, 0, 255));
            l[i] = static_cast<std::uint16_t>(std::clamp(l[i] + lum, 0, 255));
        }
    }
}

void ToRGBPlanes(const std::uint16_t* h, const std::uint16_t* s, const std::uint16_t* l,
                 std::uint16_t* r, std::uint16_t* g, std::uint16_t* b, std::size_t count) {
    if (UseAvx512Vbmi()) {
        lanes_avx512::ToRGBPlanes(h, s, l, r, g, b, count);
    } else if (UseAvx2()) {
        lanes_avx2::ToRGBPlanes(h, s, l, r, g, b, count);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const RGBColor c =
                HSLToRGB({static_cast<std::uint8_t>(h[i]), static_cast<std::uint8_t>(s[i]),
                          static_cast<std::uint8_t>(l[i])});
            r[i] = c.R;
            g[i] = c.G;
            b[i] = c.B;
        }
    }
}

}  // namespace hsl_lanes

}  // namespace tl::imaging
