#include "capture/conversion_yuv.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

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

// Eight pixels from luma and per-pixel chroma in 32-bit lanes (pixel order) to 24 bytes
// of BGR. Writes 28 bytes: the last 4 are scratch that the next block or the tail of
// the row overwrites.
__attribute__((target("avx2"))) inline void StoreEight(__m256i y, __m256i u, __m256i v,
                                                       std::uint8_t* dst) {
    const __m256i yt = Linear(y, kLinY298);
    const __m256i cb = Linear(u, kLinU516);
    const __m256i cg = _mm256_add_epi32(Linear(u, kLinU100), Linear(v, kLinV208));
    const __m256i cr = Linear(v, kLinV409);
    const __m256i b = _mm256_srai_epi32(_mm256_add_epi32(yt, cb), 8);
    const __m256i g = _mm256_srai_epi32(_mm256_add_epi32(yt, cg), 8);
    const __m256i r = _mm256_srai_epi32(_mm256_add_epi32(yt, cr), 8);
    // Per 128-bit half: b0-3 g0-3 (16 bit), then bytes b0-3 g0-3 r0-3 0000, clamped to
    // 0..255 by the saturating packs.
    const __m256i bg = _mm256_packs_epi32(b, g);
    const __m256i r0 = _mm256_packs_epi32(r, _mm256_setzero_si256());
    const __m256i bytes = _mm256_packus_epi16(bg, r0);
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, 12, 12, 12, 12, 0,
                                           4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, 12, 12, 12, 12);
    const __m256i bgr = _mm256_shuffle_epi8(bytes, order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(bgr));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12), _mm256_extracti128_si256(bgr, 1));
}

// Blocks of eight pixels that may run with their 4 scratch bytes still inside the row:
// at least two pixels must follow the last block.
inline int Avx2Blocks(int width) {
    return width >= 10 ? (width - 2) / 8 : 0;
}

__attribute__((target("avx2"))) void PackedRowAvx2(const std::uint8_t* src, int blocks,
                                                   std::uint8_t* dst) {
    for (int i = 0; i < blocks; ++i) {
        // Y0 U0 Y1 V0 ... widened to 16 bits: each 32-bit lane holds one pixel's luma in
        // its low half and the pair's U (even lane) or V (odd lane) in its high half.
        const __m256i w =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * i)));
        const __m256i y = _mm256_and_si256(w, _mm256_set1_epi32(0xFFFF));
        const __m256i c = _mm256_srli_epi32(w, 16);
        const __m256i u = _mm256_shuffle_epi32(c, _MM_SHUFFLE(2, 2, 0, 0));
        const __m256i v = _mm256_shuffle_epi32(c, _MM_SHUFFLE(3, 3, 1, 1));
        StoreEight(y, u, v, dst + 24 * i);
    }
}

__attribute__((target("avx2"))) void PlanarRowAvx2(const std::uint8_t* luma, const std::uint8_t* u,
                                                   const std::uint8_t* v, int blocks,
                                                   std::uint8_t* dst) {
    const __m256i pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    for (int i = 0; i < blocks; ++i) {
        const __m256i y =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + 8 * i)));
        std::int32_t u4 = 0;
        std::int32_t v4 = 0;
        std::memcpy(&u4, u + 4 * i, 4);
        std::memcpy(&v4, v + 4 * i, 4);
        const __m256i cu =
            _mm256_permutevar8x32_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi32_si128(u4)), pairs);
        const __m256i cv =
            _mm256_permutevar8x32_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi32_si128(v4)), pairs);
        StoreEight(y, cu, cv, dst + 24 * i);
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
    const int blocks = avx2 ? Avx2Blocks(to.width) : 0;
    for (int y = 0; y < to.height; ++y) {
        const std::uint8_t* row = src + y * srcStride;
        std::uint8_t* dst = to.Row(y);
        if (blocks > 0) {
            PackedRowAvx2(row, blocks, dst);
        }
        PackedRowTable(t, row, 8 * blocks, to.width, dst);
    }
}

void PlanarYuvToBgr24(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v,
                      const ImageView& to, YuvPath path) {
    const YuvTables& t = ConversionTables();
    const int chromaWidth = to.width / 2;
    const int chromaHeight = to.height / 2;
    const bool hasChroma = chromaWidth > 0 && chromaHeight > 0;
    const bool avx2 = path == YuvPath::Avx2 && Avx2Supported() && hasChroma;
    const int blocks = avx2 ? Avx2Blocks(to.width) : 0;
    for (int y = 0; y < to.height; ++y) {
        const std::uint8_t* lumaRow = luma + static_cast<std::ptrdiff_t>(y) * to.width;
        const std::uint8_t* uRow = nullptr;
        const std::uint8_t* vRow = nullptr;
        if (hasChroma) {
            const std::ptrdiff_t offset =
                static_cast<std::ptrdiff_t>(std::min(y / 2, chromaHeight - 1)) * chromaWidth;
            uRow = u + offset;
            vRow = v + offset;
        }
        std::uint8_t* dst = to.Row(y);
        if (blocks > 0) {
            PlanarRowAvx2(lumaRow, uRow, vRow, blocks, dst);
        }
        PlanarRowTable(t, lumaRow, uRow, vRow, chromaWidth, 8 * blocks, to.width, dst);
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
