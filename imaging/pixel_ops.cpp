#include "imaging/pixel_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/intrinsics.h"
#include "imaging/simd_level.h"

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

// The same row, 32 channel bytes at a time in 16-bit lanes. A 16.16 weight w = a * 65536
// + b gives (v * w + 32767) shr 16 = a * v + hi + (lo >= 32769), where hi and lo are the
// upper and lower halves of the 32-bit product v * b: adding 32767 to lo carries into
// the upper half exactly when lo is at least 32769. Every term fits in 16 bits (v is at
// most 1275 and a at most 5), and the final pack saturates to 0..255 as the clamp does.
__attribute__((target("avx2"))) inline __m256i WeighedAvx2(__m256i v, __m256i a, __m256i b) {
    const __m256i hi = _mm256_mulhi_epu16(v, b);
    const __m256i lo = _mm256_mullo_epi16(v, b);
    const __m256i carry =
        _mm256_cmpgt_epi16(_mm256_xor_si256(lo, _mm256_set1_epi16(static_cast<short>(0x8000))),
                           _mm256_setzero_si256());  // lo > 32768 unsigned: -1 where it carries
    return _mm256_sub_epi16(_mm256_add_epi16(_mm256_mullo_epi16(v, a), hi), carry);
}

__attribute__((target("avx2"))) inline __m256i Widen(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline __m256i SharpenLanes(const std::uint8_t* up,
                                                            const std::uint8_t* mid,
                                                            const std::uint8_t* down,
                                                            const __m256i (&w)[4]) {
    const __m256i c = Widen(mid);
    const __m256i s =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(c, Widen(mid - 3)),
                                          _mm256_add_epi16(Widen(mid + 3), Widen(up))),
                         Widen(down));
    return _mm256_sub_epi16(WeighedAvx2(c, w[0], w[1]), WeighedAvx2(s, w[2], w[3]));
}

__attribute__((target("avx2"))) void SharpenRowAvx2(const std::uint8_t* up, const std::uint8_t* mid,
                                                    const std::uint8_t* down, std::uint8_t* out,
                                                    int first, int last, std::int32_t wc,
                                                    std::int32_t wn) {
    const __m256i w[4] = {_mm256_set1_epi16(static_cast<short>(wc >> 16)),
                          _mm256_set1_epi16(static_cast<short>(wc & 0xFFFF)),
                          _mm256_set1_epi16(static_cast<short>(wn >> 16)),
                          _mm256_set1_epi16(static_cast<short>(wn & 0xFFFF))};
    int i = first;
    for (; i + 32 <= last; i += 32) {
        const __m256i low = SharpenLanes(up + i, mid + i, down + i, w);
        const __m256i high = SharpenLanes(up + i + 16, mid + i + 16, down + i + 16, w);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    }
    for (; i < last; ++i) {
        const std::int32_t c = mid[i];
        const std::int32_t s = c + mid[i - 3] + mid[i + 3] + up[i] + down[i];
        const std::int32_t v = ((c * wc + 32767) >> 16) - ((s * wn + 32767) >> 16);
        out[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
}

// The same again with AVX-512, 64 channel bytes at a time.
#define TL_AVX512BW __attribute__((target("avx512f,avx512bw")))

TL_AVX512BW inline __m512i Weighed512(__m512i v, __m512i a, __m512i b) {
    const __m512i base = _mm512_add_epi16(_mm512_mullo_epi16(v, a), _mm512_mulhi_epu16(v, b));
    const __mmask32 carries =  // low half of v * b above 32768
        _mm512_cmpgt_epu16_mask(_mm512_mullo_epi16(v, b), _mm512_set1_epi16(-32768));
    return _mm512_mask_add_epi16(base, carries, base, _mm512_set1_epi16(1));
}

TL_AVX512BW inline __m512i Widen512(const std::uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

TL_AVX512BW inline __m512i SharpenLanes512(const std::uint8_t* up, const std::uint8_t* mid,
                                           const std::uint8_t* down, const __m512i (&w)[4]) {
    const __m512i c = Widen512(mid);
    const __m512i s =
        _mm512_add_epi16(_mm512_add_epi16(_mm512_add_epi16(c, Widen512(mid - 3)),
                                          _mm512_add_epi16(Widen512(mid + 3), Widen512(up))),
                         Widen512(down));
    return _mm512_sub_epi16(Weighed512(c, w[0], w[1]), Weighed512(s, w[2], w[3]));
}

TL_AVX512BW void SharpenRow512(const std::uint8_t* up, const std::uint8_t* mid,
                               const std::uint8_t* down, std::uint8_t* out, int first, int last,
                               std::int32_t wc, std::int32_t wn) {
    const __m512i w[4] = {_mm512_set1_epi16(static_cast<short>(wc >> 16)),
                          _mm512_set1_epi16(static_cast<short>(wc & 0xFFFF)),
                          _mm512_set1_epi16(static_cast<short>(wn >> 16)),
                          _mm512_set1_epi16(static_cast<short>(wn & 0xFFFF))};
    // The pack works per 128-bit lane; this puts its eight-byte pieces back in order.
    const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
    int i = first;
    for (; i + 64 <= last; i += 64) {
        const __m512i low = SharpenLanes512(up + i, mid + i, down + i, w);
        const __m512i high = SharpenLanes512(up + i + 32, mid + i + 32, down + i + 32, w);
        _mm512_storeu_si512(out + i,
                            _mm512_permutexvar_epi64(order, _mm512_packus_epi16(low, high)));
    }
    SharpenRowAvx2(up, mid, down, out, i, last, wc, wn);
}

}  // namespace

namespace {

struct SharpenWeights {
    std::int32_t wc = 0;
    std::int32_t wn = 0;
};

bool SharpenAccepts(const ImageView& Src, float Amount) {
    return !Src.Empty() && Src.width >= 3 && Src.height >= 3 && Amount > 1.0f && Amount < 6.0f;
}

SharpenWeights WeightsOf(float Amount) {
    // The neighbour weight is rounded to a 32-bit float before it is scaled, so that
    // amount 2 gives 13107 and not 13107.2 rounded from a wider quotient.
    const float quotient = static_cast<float>((static_cast<double>(Amount) - 1.0) / 5.0);
    return {static_cast<std::int32_t>(std::nearbyint(static_cast<double>(Amount) * 65536.0)),
            static_cast<std::int32_t>(std::nearbyint(static_cast<double>(quotient) * 65536.0))};
}

// Rows first .. last-1 of a 24-bit src into a distinct dst of its size.
void SharpenRowRange(const ImageView& src, const ImageView& dst, SharpenWeights weights, int first,
                     int last) {
    const int w = src.width, h = src.height;
    const auto rowBytes = static_cast<std::size_t>(w) * 3;
    const bool avx2 = UseAvx2();
    const bool avx512 = UseAvx512Vbmi();
    for (int y = std::max(first, 0); y < std::min(last, h); ++y) {
        const std::uint8_t* mid = src.Row(y);
        std::uint8_t* out = dst.Row(y);
        if (y == 0 || y == h - 1) {
            std::memcpy(out, mid, rowBytes);
            continue;
        }
        std::memcpy(out, mid, 3);
        std::memcpy(out + rowBytes - 3, mid + rowBytes - 3, 3);
        if (avx512) {
            SharpenRow512(src.Row(y - 1), mid, src.Row(y + 1), out, 3,
                          static_cast<int>(rowBytes) - 3, weights.wc, weights.wn);
        } else if (avx2) {
            SharpenRowAvx2(src.Row(y - 1), mid, src.Row(y + 1), out, 3,
                           static_cast<int>(rowBytes) - 3, weights.wc, weights.wn);
        } else {
            SharpenRow(src.Row(y - 1), mid, src.Row(y + 1), out, 3, static_cast<int>(rowBytes) - 3,
                       weights.wc, weights.wn);
        }
    }
}

}  // namespace

bool Sharpen(const ImageView& Src, Bitmap& Dst, float Amount) {
    if (!SharpenAccepts(Src, Amount)) {
        return false;
    }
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
    SharpenRowRange(src, Dst.View(), WeightsOf(Amount), 0, src.height);
    return true;
}

bool SharpenRows(const ImageView& Src, const ImageView& Dst, float Amount, int first, int last) {
    if (!SharpenAccepts(Src, Amount) || Src.format != PixelFormat::Bgr24 ||
        Dst.format != PixelFormat::Bgr24 || Dst.width != Src.width || Dst.height != Src.height ||
        Dst.data == Src.data) {
        return false;
    }
    SharpenRowRange(Src, Dst, WeightsOf(Amount), first, last);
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
// where the extended-precision evaluation can go either way; those few pixels (one in a
// thousand colours) are handed to GrayLevel24.
std::uint8_t GrayOf(const std::uint8_t* p) {
    const std::uint32_t n = 299u * p[2] + 587u * p[1] + 114u * p[0] + 500u;
    const std::uint32_t q = n / 1000u;
    return q * 1000u == n ? GrayLevel24(p[2], p[1], p[0]) : static_cast<std::uint8_t>(q);
}

void GrayRow24(std::uint8_t* row, int width) {
    for (int x = 0; x < width; ++x, row += 3) {
        row[0] = row[1] = row[2] = GrayOf(row);
    }
}

// Eight pixels (24 bytes) at a time: each 128-bit lane gets four pixels, and byte
// shuffles place red and green, and blue and a constant 1, straight into the 16-bit halves
// of each pixel's 32-bit lane for the multiply-adds. The division by 1000 is a float
// multiply: floor((n + 0.5) * 0.001f) is exact because (n + 0.5) / 1000 is always at least
// 0.0005 away from a whole number while the float error stays below 3e-5 for n < 2^18;
// an exact half is where n - 0.5 and n + 0.5 lie on either side of a multiple of 1000,
// and a group that holds one is redone one pixel at a time.
__attribute__((target("avx2"))) void GrayRow24Avx2(std::uint8_t* row, int width) {
    // Lane 0 holds bytes 0-15 of the group, lane 1 bytes 8-23, so pixels 4-7 start at
    // byte 4 of lane 1 and no load reaches past the group's 24 bytes.
    const __m256i redGreen =
        _mm256_setr_epi8(2, -1, 1, -1, 5, -1, 4, -1, 8, -1, 7, -1, 11, -1, 10, -1, 6, -1, 5, -1, 9,
                         -1, 8, -1, 12, -1, 11, -1, 15, -1, 14, -1);
    const __m256i blue =
        _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 4, -1, -1, -1,
                         7, -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1);
    // Gray byte of pixel k (in byte 4 k of the lane) to bytes 3 k .. 3 k + 2.
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1,
                                            0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1);
    const __m256i packed = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);  // 24 bytes to the front
    const __m256i oneInThirdByte = _mm256_set1_epi32(0x00010000);
    const __m256i weightsRG = _mm256_set1_epi32((587 << 16) | 299);
    const __m256i weightsB1 = _mm256_set1_epi32((500 << 16) | 114);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 thousandth = _mm256_set1_ps(0.001f);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        std::uint8_t* p = row + 3 * x;
        const __m256i src = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
        const __m256i n = _mm256_add_epi32(
            _mm256_madd_epi16(_mm256_shuffle_epi8(src, redGreen), weightsRG),
            _mm256_madd_epi16(_mm256_or_si256(_mm256_shuffle_epi8(src, blue), oneInThirdByte),
                              weightsB1));
        const __m256 nf = _mm256_cvtepi32_ps(n);
        const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(nf, half), thousandth));
        const __m256i below =
            _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(nf, half), thousandth));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(q, below)) != -1) {
            GrayRow24(p, 8);
            continue;
        }
        const __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(q, spread), packed);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(out));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(out, 1));
    }
    GrayRow24(row + 3 * x, width - x);
}

// Sixty-four pixels (192 bytes, three full registers) at a time with the two-register
// byte permute of AVX-512 VBMI, which places red and green, and blue and a constant 1,
// straight into the 16-bit halves of each pixel's 32-bit lane for the multiply-adds, and
// spreads the results back to three bytes per pixel. The arithmetic is that of
// GrayRow24Avx2; an exact half is where n - 0.5 and n + 0.5 lie on either side of a
// multiple of 1000.
#define TL_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

struct GrayVbmiIndexes {
    // Quarter h holds pixels 16 h .. 16 h + 15; quarters 0 and 1 index the first two
    // source registers, quarters 2 and 3 the last two.
    alignas(64) std::uint8_t redGreen[4][64];
    alignas(64) std::uint8_t blue[4][64];
    // Output register m takes its bytes from quarters m and m + 1.
    alignas(64) std::uint8_t spread[3][64];
    GrayVbmiIndexes() {
        for (int h = 0; h < 4; ++h) {
            const int base = h < 2 ? 0 : 64;
            for (int j = 0; j < 16; ++j) {
                const int p = 16 * h + j;
                redGreen[h][4 * j] = static_cast<std::uint8_t>(3 * p + 2 - base);
                redGreen[h][4 * j + 1] = 0;
                redGreen[h][4 * j + 2] = static_cast<std::uint8_t>(3 * p + 1 - base);
                redGreen[h][4 * j + 3] = 0;
                blue[h][4 * j] = static_cast<std::uint8_t>(3 * p - base);
                blue[h][4 * j + 1] = blue[h][4 * j + 2] = blue[h][4 * j + 3] = 0;
            }
        }
        for (int k = 0; k < 192; ++k) {
            const int p = k / 3, m = k / 64;
            spread[m][k % 64] = static_cast<std::uint8_t>(4 * (p % 16) + 64 * (p / 16 - m));
        }
    }
};

TL_VBMI void GrayRow24Vbmi(std::uint8_t* row, int width) {
    static const GrayVbmiIndexes ix;
    __m512i rg[4], bl[4], spread[3];
    for (int h = 0; h < 4; ++h) {
        rg[h] = _mm512_load_si512(ix.redGreen[h]);
        bl[h] = _mm512_load_si512(ix.blue[h]);
    }
    for (int m = 0; m < 3; ++m) {
        spread[m] = _mm512_load_si512(ix.spread[m]);
    }
    const __mmask64 evenBytes = 0x5555555555555555ULL;
    const __mmask64 firstBytes = 0x1111111111111111ULL;
    const __m512i oneInThirdByte = _mm512_set1_epi32(0x00010000);
    const __m512i weightsRG = _mm512_set1_epi32((587 << 16) | 299);
    const __m512i weightsB1 = _mm512_set1_epi32((500 << 16) | 114);
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512 thousandth = _mm512_set1_ps(0.001f);
    int x = 0;
    for (; x + 64 <= width; x += 64) {
        std::uint8_t* p = row + 3 * x;
        const __m512i src[3] = {_mm512_loadu_si512(p), _mm512_loadu_si512(p + 64),
                                _mm512_loadu_si512(p + 128)};
        __m512i q[4];
        __mmask16 halves = 0;
        for (int h = 0; h < 4; ++h) {
            const __m512i lo = src[h < 2 ? 0 : 1], hi = src[h < 2 ? 1 : 2];
            const __m512i redGreen = _mm512_maskz_permutex2var_epi8(evenBytes, lo, rg[h], hi);
            const __m512i blueOne = _mm512_or_si512(
                _mm512_maskz_permutex2var_epi8(firstBytes, lo, bl[h], hi), oneInThirdByte);
            const __m512i n = _mm512_add_epi32(_mm512_madd_epi16(redGreen, weightsRG),
                                               _mm512_madd_epi16(blueOne, weightsB1));
            const __m512 nf = _mm512_cvtepi32_ps(n);
            q[h] = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_add_ps(nf, half), thousandth));
            const __m512i below =
                _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_sub_ps(nf, half), thousandth));
            halves |= _mm512_cmpneq_epi32_mask(q[h], below);
        }
        if (halves != 0) {
            GrayRow24(p, 64);
            continue;
        }
        for (int m = 0; m < 3; ++m) {
            _mm512_storeu_si512(p + 64 * m, _mm512_permutex2var_epi8(q[m], spread[m], q[m + 1]));
        }
    }
    GrayRow24(row + 3 * x, width - x);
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
    GrayscaleRows(Bmp, 0, Bmp.height);
}

void GrayscaleRows(const ImageView& Bmp, int first, int last) {
    if (Bmp.Empty()) {
        return;
    }
    first = std::max(first, 0);
    last = std::min(last, Bmp.height);
    if (Bmp.format == PixelFormat::Bgra32) {
        for (int y = first; y < last; ++y) {
            GrayRow32(Bmp.Row(y), Bmp.width);
        }
        return;
    }
    if (Bmp.format != PixelFormat::Bgr24) {
        return;
    }
    const bool avx2 = UseAvx2();
    const bool vbmi = UseAvx512Vbmi();
    for (int y = first; y < last; ++y) {
        if (vbmi) {
            GrayRow24Vbmi(Bmp.Row(y), Bmp.width);
        } else if (avx2) {
            GrayRow24Avx2(Bmp.Row(y), Bmp.width);
        } else {
            GrayRow24(Bmp.Row(y), Bmp.width);
        }
    }
}

}  // namespace tl::imaging
