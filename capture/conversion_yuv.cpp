#include "capture/conversion_yuv.h"

#include <immintrin.h>

#include <algorithm>

namespace tl::capture {
namespace {

// Round(value / 1000) with exact halves going to the even neighbour. The coefficients
// are decimal numbers with three places, so the tables are computed in thousandths:
// exact, and independent of how a compiler evaluates i * 298.082 in floating point
// (three entries are exact halves: Y 250, U 193 and V 172).
int RoundThousandths(long long thousandths) {
    long long q = thousandths / 1000;
    long long r = thousandths % 1000;
    if (r < 0) {
        q -= 1;
        r += 1000;
    }
    if (r > 500 || (r == 500 && (q & 1) != 0)) {
        q += 1;
    }
    return static_cast<int>(q);
}

YuvTables BuildTables() {
    YuvTables t;
    for (long long i = 0; i < 256; ++i) {
        const auto k = static_cast<std::size_t>(i);
        t.ValueY_298[k] = RoundThousandths(i * 298082);
        t.ValueU_100[k] = RoundThousandths(i * -100291);
        t.ValueU_516[k] = RoundThousandths(i * 516412 - 70870016);
        t.ValueV_409[k] = RoundThousandths(i * 408583 - 57067776);
        t.ValueV_208[k] = RoundThousandths(i * -208120 + 34707456);
    }
    for (int v = YuvTables::kClipLow; v <= YuvTables::kClipHigh; ++v) {
        t.ValueClip[static_cast<std::size_t>(v - YuvTables::kClipLow)] =
            static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
    return t;
}

// One pixel by the table method. The sums stay within -300..600 for every Y, U, V, so the
// clip table is never indexed outside its range.
inline void TablePixel(const YuvTables& t, int y, int u, int v, std::uint8_t* out) {
    const int yt = t.ValueY_298[static_cast<std::size_t>(y)];
    const auto ui = static_cast<std::size_t>(u);
    const auto vi = static_cast<std::size_t>(v);
    out[0] = t.Clip((yt + t.ValueU_516[ui]) / 256);
    out[1] = t.Clip((yt + t.ValueU_100[ui] + t.ValueV_208[vi]) / 256);
    out[2] = t.Clip((yt + t.ValueV_409[vi]) / 256);
}

constexpr int kNeutralChroma = 128;

// Pixels [x0, width) of one packed row; x0 is even.
void PackedRowTable(const YuvTables& t, const std::uint8_t* src, int x0, int width,
                    std::uint8_t* dst) {
    int x = x0;
    for (; x + 1 < width; x += 2) {
        const std::uint8_t* g = src + 2 * x;
        TablePixel(t, g[0], g[1], g[3], dst + 3 * x);
        TablePixel(t, g[2], g[1], g[3], dst + 3 * (x + 1));
    }
    if (x < width) {
        // The half group at the end of an odd row has no V byte of its own.
        const int u = x >= 2 ? src[2 * x - 3] : kNeutralChroma;
        const int v = x >= 2 ? src[2 * x - 1] : kNeutralChroma;
        TablePixel(t, src[2 * x], u, v, dst + 3 * x);
    }
}

// Pixels [x0, width) of one planar row; `u` and `v` point at the chroma row (or are
// nullptr when the picture has no chroma), `chromaWidth` = width / 2.
void PlanarRowTable(const YuvTables& t, const std::uint8_t* luma, const std::uint8_t* u,
                    const std::uint8_t* v, int chromaWidth, int x0, int width, std::uint8_t* dst) {
    for (int x = x0; x < width; ++x) {
        int cu = kNeutralChroma;
        int cv = kNeutralChroma;
        if (u != nullptr) {
            const int cx = std::min(x / 2, chromaWidth - 1);
            cu = u[cx];
            cv = v[cx];
        }
        TablePixel(t, luma[x], cu, cv, dst + 3 * x);
    }
}

// The AVX2 path computes every table entry as floor((i * A + B) / 2^k). For each table
// there is exactly one such (A, B) at the smallest k (found by searching all A near
// the coefficient times 2^k and intersecting the B ranges over i = 0..255); it
// reproduces all 256 rounded entries, exact halves included, and the unit tests check
// it against the tables. With the floor arithmetic shift, the final division by 256
// and the saturating packs give the same bytes as the truncating division and the clip
// table: a negative sum gives 0 either way.
struct LinearTable {
    int a;
    int b;
    int shift;
};
constexpr LinearTable kLinY298{76309, 125, 8};
constexpr LinearTable kLinU100{-51349, 255, 9};
constexpr LinearTable kLinU516{264403, -36285201, 9};
constexpr LinearTable kLinV409{418389, -58436896, 10};
constexpr LinearTable kLinV208{-213115, 35540939, 10};

__attribute__((target("avx2"))) inline __m256i Linear(__m256i i, const LinearTable& t) {
    const __m256i p =
        _mm256_add_epi32(_mm256_mullo_epi32(i, _mm256_set1_epi32(t.a)), _mm256_set1_epi32(t.b));
    return _mm256_srai_epi32(p, t.shift);
}

// One colour channel of a pixel, still to be clamped: floor((Yt + chroma term) / 256).
__attribute__((target("avx2"))) inline __m256i Channel(__m256i yt, __m256i chroma) {
    return _mm256_srai_epi32(_mm256_add_epi32(yt, chroma), 8);
}

// The chroma terms of eight pixel pairs: what blue, green and red add to the luma term.
struct ChromaTerms {
    __m256i blue;
    __m256i green;
    __m256i red;
};

__attribute__((target("avx2"))) inline ChromaTerms Chroma(__m256i u, __m256i v) {
    return {Linear(u, kLinU516), _mm256_add_epi32(Linear(u, kLinU100), Linear(v, kLinV208)),
            Linear(v, kLinV409)};
}

// Sixteen pixels to 48 bytes of BGR. Lane j of each argument belongs to pixel pair j
// (pairs 0-3 in the low 128-bit half, 4-7 in the high half): the luma of its even and its
// odd pixel and the pair's chroma terms, which are computed once per pair (and, for
// planar 4:2:0, once for two rows).
__attribute__((target("avx2"))) inline void StoreSixteen(__m256i yEven, __m256i yOdd,
                                                         const ChromaTerms& c, std::uint8_t* dst) {
    const __m256i ytEven = Linear(yEven, kLinY298);
    const __m256i ytOdd = Linear(yOdd, kLinY298);
    const __m256i cb = c.blue;
    const __m256i cg = c.green;
    const __m256i cr = c.red;
    // Saturating packs clamp to 0..255. Per 128-bit half (pairs 0-3 shown):
    //   first  = bE0-3 gE0-3 bO0-3 gO0-3    second = rE0-3 rO0-3 (twice)
    const __m256i first =
        _mm256_packus_epi16(_mm256_packs_epi32(Channel(ytEven, cb), Channel(ytEven, cg)),
                            _mm256_packs_epi32(Channel(ytOdd, cb), Channel(ytOdd, cg)));
    const __m256i rr = _mm256_packs_epi32(Channel(ytEven, cr), Channel(ytOdd, cr));
    const __m256i second = _mm256_packus_epi16(rr, rr);
    // Pixel 2k is E k, pixel 2k+1 is O k; -1 leaves a byte to the other source.
    const __m256i headFirst =
        _mm256_setr_epi8(0, 4, -1, 8, 12, -1, 1, 5, -1, 9, 13, -1, 2, 6, -1, 10, 0, 4, -1, 8, 12,
                         -1, 1, 5, -1, 9, 13, -1, 2, 6, -1, 10);
    const __m256i headSecond =
        _mm256_setr_epi8(-1, -1, 0, -1, -1, 4, -1, -1, 1, -1, -1, 5, -1, -1, 2, -1, -1, -1, 0, -1,
                         -1, 4, -1, -1, 1, -1, -1, 5, -1, -1, 2, -1);
    const __m256i tailFirst =
        _mm256_setr_epi8(14, -1, 3, 7, -1, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, 14, -1, 3, 7,
                         -1, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i tailSecond =
        _mm256_setr_epi8(-1, 6, -1, -1, 3, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, 6, -1, -1,
                         3, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i head = _mm256_or_si256(_mm256_shuffle_epi8(first, headFirst),
                                         _mm256_shuffle_epi8(second, headSecond));
    const __m256i tail = _mm256_or_si256(_mm256_shuffle_epi8(first, tailFirst),
                                         _mm256_shuffle_epi8(second, tailSecond));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(head));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_castsi256_si128(tail));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 24), _mm256_extracti128_si256(head, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 40), _mm256_extracti128_si256(tail, 1));
}

__attribute__((target("avx2"))) void PackedRowAvx2(const std::uint8_t* src, int blocks,
                                                   std::uint8_t* dst) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    for (int i = 0; i < blocks; ++i) {
        // Each 32-bit lane is one pair: Y0 U Y1 V from its low byte up.
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32 * i));
        const ChromaTerms c =
            Chroma(_mm256_and_si256(_mm256_srli_epi32(w, 8), low), _mm256_srli_epi32(w, 24));
        StoreSixteen(_mm256_and_si256(w, low), _mm256_and_si256(_mm256_srli_epi32(w, 16), low), c,
                     dst + 48 * i);
    }
}

// One or two luma rows that share a chroma row (`luma1`/`dst1` are nullptr for a lone row).
__attribute__((target("avx2"))) void PlanarRowsAvx2(const std::uint8_t* luma0,
                                                    const std::uint8_t* luma1,
                                                    const std::uint8_t* u, const std::uint8_t* v,
                                                    int blocks, std::uint8_t* dst0,
                                                    std::uint8_t* dst1) {
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    for (int i = 0; i < blocks; ++i) {
        const ChromaTerms c = Chroma(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + 8 * i))),
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + 8 * i))));
        // Luma widened to 16 bits: each 32-bit lane holds one pair, pairs 0-3 in the low
        // half, the same order as the widened chroma.
        const __m256i y0 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma0 + 16 * i)));
        StoreSixteen(_mm256_and_si256(y0, low), _mm256_srli_epi32(y0, 16), c, dst0 + 48 * i);
        if (luma1 != nullptr) {
            const __m256i y1 = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma1 + 16 * i)));
            StoreSixteen(_mm256_and_si256(y1, low), _mm256_srli_epi32(y1, 16), c, dst1 + 48 * i);
        }
    }
}

}  // namespace

const YuvTables& ConversionTables() {
    static const YuvTables tables = BuildTables();
    return tables;
}

bool Avx2Supported() {
    static const bool supported = __builtin_cpu_supports("avx2") != 0;
    return supported;
}

YuvPath FastestYuvPath() {
    return Avx2Supported() ? YuvPath::Avx2 : YuvPath::Table;
}

void PackedYuvToBgr24(const std::uint8_t* src, std::ptrdiff_t srcStride, const ImageView& to,
                      YuvPath path) {
    const YuvTables& t = ConversionTables();
    const bool avx2 = path == YuvPath::Avx2 && Avx2Supported();
    const int blocks = avx2 ? to.width / 16 : 0;
    for (int y = 0; y < to.height; ++y) {
        const std::uint8_t* row = src + y * srcStride;
        std::uint8_t* dst = to.Row(y);
        if (blocks > 0) {
            PackedRowAvx2(row, blocks, dst);
        }
        PackedRowTable(t, row, 16 * blocks, to.width, dst);
    }
}

void PlanarYuvToBgr24(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v,
                      const ImageView& to, YuvPath path) {
    PlanarYuvToBgr24(luma, to.width, u, v, to.width / 2, to, path);
}

void PlanarYuvToBgr24(const std::uint8_t* luma, std::ptrdiff_t lumaStride, const std::uint8_t* u,
                      const std::uint8_t* v, std::ptrdiff_t chromaStride, const ImageView& to,
                      YuvPath path) {
    const YuvTables& t = ConversionTables();
    const int chromaWidth = to.width / 2;
    const int chromaHeight = to.height / 2;
    const bool hasChroma = chromaWidth > 0 && chromaHeight > 0;
    const bool avx2 = path == YuvPath::Avx2 && Avx2Supported() && hasChroma;
    const int blocks = avx2 ? to.width / 16 : 0;
    // Rows 2k and 2k + 1 share chroma row k (the last row of an odd height shares the row
    // before it), so they are converted together.
    for (int y = 0; y < to.height; y += 2) {
        const bool pair = y + 1 < to.height;
        const std::uint8_t* luma0 = luma + static_cast<std::ptrdiff_t>(y) * lumaStride;
        const std::uint8_t* luma1 = pair ? luma0 + lumaStride : nullptr;
        const std::uint8_t* uRow = nullptr;
        const std::uint8_t* vRow = nullptr;
        if (hasChroma) {
            const std::ptrdiff_t offset =
                static_cast<std::ptrdiff_t>(std::min(y / 2, chromaHeight - 1)) * chromaStride;
            uRow = u + offset;
            vRow = v + offset;
        }
        std::uint8_t* dst0 = to.Row(y);
        std::uint8_t* dst1 = pair ? to.Row(y + 1) : nullptr;
        if (blocks > 0) {
            PlanarRowsAvx2(luma0, luma1, uRow, vRow, blocks, dst0, dst1);
        }
        PlanarRowTable(t, luma0, uRow, vRow, chromaWidth, 16 * blocks, to.width, dst0);
        if (pair) {
            PlanarRowTable(t, luma1, uRow, vRow, chromaWidth, 16 * blocks, to.width, dst1);
        }
    }
}

// Plain loops that the compiler vectorises; the clones give AVX2 machines wider lanes.
__attribute__((target_clones("default", "avx2"))) void Bgr24ToGray(const std::uint8_t* src,
                                                                   std::ptrdiff_t srcStride,
                                                                   const ImageView& to) {
    for (int y = 0; y < to.height; ++y) {
        const std::uint8_t* s = src + y * srcStride;
        std::uint8_t* d = to.Row(y);
        for (int x = 0; x < to.width; ++x) {
            const int b = s[3 * x];
            const int g = s[3 * x + 1];
            const int r = s[3 * x + 2];
            // GrayConvB[b] + GrayConvG[g] + GrayConvR[r] with GrayConvB[i] = 28 i + 127.
            d[x] = static_cast<std::uint8_t>((100 * r + 128 * g + 28 * b + 127) >> 8);
        }
    }
}

__attribute__((target_clones("default", "avx2"))) void PackedYuvToGray(const std::uint8_t* src,
                                                                       std::ptrdiff_t srcStride,
                                                                       const ImageView& to) {
    for (int y = 0; y < to.height; ++y) {
        const std::uint8_t* s = src + y * srcStride;
        std::uint8_t* d = to.Row(y);
        for (int x = 0; x < to.width; ++x) {
            d[x] = s[2 * x];
        }
    }
}

}  // namespace tl::capture
