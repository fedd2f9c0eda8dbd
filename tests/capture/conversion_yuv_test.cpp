// The YUV conversion against a direct transcription of the table method, written here
// from the formulas (tables by floating-point rounding, truncating division, clamp),
// and against libyuv as an outside yardstick.
#include <gtest/gtest.h>
#include <libyuv.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "capture/conversion_yuv.h"

namespace tl::capture {
namespace {

struct ReferenceTables {
    std::array<int, 256> y298{}, u100{}, u516{}, v409{}, v208{};
    ReferenceTables() {
        for (int i = 0; i < 256; ++i) {
            const double d = i;
            const auto k = static_cast<std::size_t>(i);
            y298[k] = static_cast<int>(std::nearbyint(d * 298.082));
            u100[k] = static_cast<int>(std::nearbyint(d * -100.291));
            u516[k] = static_cast<int>(std::nearbyint(d * 516.412 - 70870.016));
            v409[k] = static_cast<int>(std::nearbyint(d * 408.583 - 57067.776));
            v208[k] = static_cast<int>(std::nearbyint(d * -208.12 + 34707.456));
        }
    }
};

const ReferenceTables& Ref() {
    static const ReferenceTables tables;
    return tables;
}

struct Bgr {
    int b, g, r;
    bool operator==(const Bgr&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Bgr& c) {
    return os << "(B " << c.b << ", G " << c.g << ", R " << c.r << ")";
}

// Steps 1 to 4 of the table method, literally.
Bgr ReferencePixel(int y, int u, int v) {
    const ReferenceTables& t = Ref();
    const auto clip = [](int sum) { return std::clamp(sum / 256, 0, 255); };
    const int yt = t.y298[static_cast<std::size_t>(y)];
    const auto ui = static_cast<std::size_t>(u);
    const auto vi = static_cast<std::size_t>(v);
    return {clip(yt + t.u516[ui]), clip(yt + t.u100[ui] + t.v208[vi]), clip(yt + t.v409[vi])};
}

Bgr PixelAt(const Bitmap& b, int x, int y) {
    const std::uint8_t* p = b.ScanLine(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

std::vector<YuvPath> Paths() {
    std::vector<YuvPath> paths{YuvPath::Table};
    if (Avx2Supported()) {
        paths.push_back(YuvPath::Avx2);
    }
    return paths;
}

const char* Name(YuvPath p) {
    return p == YuvPath::Table ? "table" : "avx2";
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
        b = static_cast<std::uint8_t>(byte(rng));
    }
    return v;
}

// A Bgr24 picture whose bytes (pixels and row padding) all hold a marker, so that a
// converter writing outside its pixels shows up.
constexpr std::uint8_t kMarker = 0xA5;
Bitmap MarkedPicture(int width, int height) {
    Bitmap b(width, height, PixelFormat::Bgr24);
    std::fill(b.Data(), b.Data() + b.ByteSize(), kMarker);
    return b;
}

void ExpectPaddingUntouched(const Bitmap& b) {
    for (int y = 0; y < b.Height(); ++y) {
        for (std::ptrdiff_t i = 3 * b.Width(); i < b.Stride(); ++i) {
            ASSERT_EQ(b.ScanLine(y)[i], kMarker) << "row " << y << " padding byte " << i;
        }
    }
}

TEST(ConversionTables, EveryEntryIsTheRoundedFormula) {
    const YuvTables& t = ConversionTables();
    const ReferenceTables& r = Ref();
    EXPECT_EQ(t.ValueY_298, r.y298);
    EXPECT_EQ(t.ValueU_100, r.u100);
    EXPECT_EQ(t.ValueU_516, r.u516);
    EXPECT_EQ(t.ValueV_409, r.v409);
    EXPECT_EQ(t.ValueV_208, r.v208);
}

TEST(ConversionTables, ExactHalvesRoundToEven) {
    const YuvTables& t = ConversionTables();
    EXPECT_EQ(t.ValueY_298[250], 74520);  // 74520.5
    EXPECT_EQ(t.ValueU_516[193], 28798);  // 28797.5
    EXPECT_EQ(t.ValueV_409[172], 13208);  // 13208.5
}

TEST(ConversionTables, ClipTableClampsItsWholeRange) {
    const YuvTables& t = ConversionTables();
    const struct {
        int index;
        int value;
    } cases[] = {{-1023, 0}, {-300, 0},  {-1, 0},    {0, 0},     {1, 1},
                 {128, 128}, {255, 255}, {256, 255}, {600, 255}, {1024, 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(t.Clip(c.index), c.value) << "index " << c.index;
    }
}

// Uniform pictures wide enough that the vector path converts whole blocks as well as a
// tail, in both layouts.
TEST(YuvConversion, KnownColours) {
    const struct {
        int y, u, v;
        Bgr expected;
        const char* what;
    } cases[] = {
        {16, 128, 128, {0, 0, 0}, "black"},          {235, 128, 128, {255, 255, 255}, "white"},
        {81, 90, 240, {0, 0, 254}, "red"},           {0, 0, 0, {0, 135, 0}, "all zero"},
        {255, 255, 255, {255, 125, 255}, "all 255"},
    };
    constexpr int kWidth = 26;
    constexpr int kHeight = 4;
    for (const YuvPath path : Paths()) {
        for (const auto& c : cases) {
            std::vector<std::uint8_t> packed(2 * kWidth * kHeight);
            for (std::size_t i = 0; i < packed.size(); i += 4) {
                packed[i] = packed[i + 2] = static_cast<std::uint8_t>(c.y);
                packed[i + 1] = static_cast<std::uint8_t>(c.u);
                packed[i + 3] = static_cast<std::uint8_t>(c.v);
            }
            const std::vector<std::uint8_t> luma(kWidth * kHeight, static_cast<std::uint8_t>(c.y));
            const std::vector<std::uint8_t> u(kWidth * kHeight / 4, static_cast<std::uint8_t>(c.u));
            const std::vector<std::uint8_t> v(kWidth * kHeight / 4, static_cast<std::uint8_t>(c.v));
            Bitmap fromPacked(kWidth, kHeight, PixelFormat::Bgr24);
            Bitmap fromPlanar(kWidth, kHeight, PixelFormat::Bgr24);
            PackedYuvToBgr24(packed.data(), 2 * kWidth, fromPacked.View(), path);
            PlanarYuvToBgr24(luma.data(), u.data(), v.data(), fromPlanar.View(), path);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    ASSERT_EQ(PixelAt(fromPacked, x, y), c.expected)
                        << c.what << " packed " << Name(path) << " at " << x << "," << y;
                    ASSERT_EQ(PixelAt(fromPlanar, x, y), c.expected)
                        << c.what << " planar " << Name(path) << " at " << x << "," << y;
                }
            }
            EXPECT_EQ(ReferencePixel(c.y, c.u, c.v), c.expected) << c.what;
        }
    }
}

// Counts the pixels of `out`, taken in row order, that differ from `expected`; reports the
// first few with their Y, U and V.
int Mismatches(const Bitmap& out, const std::vector<Bgr>& expected, const char* what) {
    int mismatches = 0;
    for (int row = 0; row < out.Height(); ++row) {
        for (int x = 0; x < out.Width(); ++x) {
            const std::size_t i = static_cast<std::size_t>(row) * out.Width() + x;
            if (PixelAt(out, x, row) != expected[i] && ++mismatches <= 5) {
                ADD_FAILURE() << what << ": Y " << (i & 0xFF) << " U " << (i >> 16) << " V "
                              << ((i >> 8) & 0xFF) << " gave " << PixelAt(out, x, row)
                              << ", table method " << expected[i];
            }
        }
    }
    return mismatches;
}

// Every (Y, U, V) triple, 2^24 pixels, each checked against the transcription. In both
// pictures pixel number U * 65536 + V * 256 + Y in row order has that triple:
// packed, 256 x 65536: row U * 256 + V holds Y = 0..255 in pairs sharing the row's U, V;
// planar, 128 x 131072: chroma row U * 256 + V is all U, V, and its two luma rows hold
// Y = 0..127 and Y = 128..255.
TEST(YuvConversion, EveryYuvTripleMatchesTheTableMethod) {
    std::vector<Bgr> expected(std::size_t{1} << 24);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] = ReferencePixel(static_cast<int>(i & 0xFF), static_cast<int>(i >> 16),
                                     static_cast<int>((i >> 8) & 0xFF));
    }

    std::vector<std::uint8_t> packed(std::size_t{2} << 24);
    for (std::size_t pair = 0; pair < packed.size() / 4; ++pair) {
        const std::size_t uv = pair >> 7;
        const auto y = static_cast<std::uint8_t>((pair & 0x7F) * 2);
        packed[4 * pair] = y;
        packed[4 * pair + 1] = static_cast<std::uint8_t>(uv >> 8);
        packed[4 * pair + 2] = static_cast<std::uint8_t>(y + 1);
        packed[4 * pair + 3] = static_cast<std::uint8_t>(uv & 0xFF);
    }
    constexpr std::size_t kLuma = std::size_t{1} << 24;
    constexpr std::size_t kChroma = kLuma / 4;
    std::vector<std::uint8_t> planar(kLuma + 2 * kChroma);
    for (std::size_t i = 0; i < kLuma; ++i) {
        planar[i] = static_cast<std::uint8_t>(i & 0xFF);
    }
    for (std::size_t i = 0; i < kChroma; ++i) {
        const std::size_t uv = i / 64;  // 64 chroma samples per chroma row
        planar[kLuma + i] = static_cast<std::uint8_t>(uv >> 8);
        planar[kLuma + kChroma + i] = static_cast<std::uint8_t>(uv & 0xFF);
    }

    for (const YuvPath path : Paths()) {
        Bitmap fromPacked(256, 65536, PixelFormat::Bgr24);
        PackedYuvToBgr24(packed.data(), 2 * 256, fromPacked.View(), path);
        EXPECT_EQ(Mismatches(fromPacked, expected, Name(path)), 0) << "packed " << Name(path);

        Bitmap fromPlanar(128, 131072, PixelFormat::Bgr24);
        PlanarYuvToBgr24(planar.data(), planar.data() + kLuma, planar.data() + kLuma + kChroma,
                         fromPlanar.View(), path);
        EXPECT_EQ(Mismatches(fromPlanar, expected, Name(path)), 0) << "planar " << Name(path);
    }
}

// The reference for whole pictures, with the edge rules for odd sizes: the last pixel
// of an odd packed row takes the chroma of the pair before it; planar chroma columns and
// rows are clamped to the chroma plane; no chroma at all means U = V = 128.
Bitmap ReferencePacked(const std::vector<std::uint8_t>& src, int width, int height) {
    Bitmap b(width, height, PixelFormat::Bgr24);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = src.data() + static_cast<std::ptrdiff_t>(y) * 2 * width;
        for (int x = 0; x < width; ++x) {
            const int pair = std::min(x / 2, width / 2 - 1);
            const int u = pair >= 0 ? row[4 * pair + 1] : 128;
            const int v = pair >= 0 ? row[4 * pair + 3] : 128;
            const Bgr c = ReferencePixel(row[2 * x], u, v);
            std::uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(c.b);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.r);
        }
    }
    return b;
}

Bitmap ReferencePlanar(const std::vector<std::uint8_t>& src, int width, int height) {
    Bitmap b(width, height, PixelFormat::Bgr24);
    const int cw = width / 2;
    const int ch = height / 2;
    const std::uint8_t* u = src.data() + width * height;
    const std::uint8_t* v = u + cw * ch;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int cu = 128;
            int cv = 128;
            if (cw > 0 && ch > 0) {
                const int i = std::min(y / 2, ch - 1) * cw + std::min(x / 2, cw - 1);
                cu = u[i];
                cv = v[i];
            }
            const Bgr c = ReferencePixel(src[static_cast<std::size_t>(y * width + x)], cu, cv);
            std::uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(c.b);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.r);
        }
    }
    return b;
}

// Sizes around the vector block of 8 pixels and its 2-pixel tail margin, odd widths and
// heights, and one-pixel pictures; the row padding must stay untouched.
TEST(YuvConversion, RandomPicturesOfAwkwardSizesMatchTheReference) {
    const struct {
        int width, height;
    } sizes[] = {{1, 1},  {2, 1},  {1, 3},  {3, 2},  {8, 2},   {9, 3},   {10, 1},
                 {11, 2}, {17, 4}, {18, 5}, {26, 2}, {47, 33}, {641, 3}, {1280, 2}};
    unsigned seed = 1;
    for (const auto& s : sizes) {
        const std::string where = std::to_string(s.width) + "x" + std::to_string(s.height);
        const auto packed = RandomBytes(static_cast<std::size_t>(2 * s.width * s.height), ++seed);
        const auto planar =
            RandomBytes(static_cast<std::size_t>(s.width * s.height * 3 / 2), ++seed);
        const Bitmap wantPacked = ReferencePacked(packed, s.width, s.height);
        const Bitmap wantPlanar = ReferencePlanar(planar, s.width, s.height);
        const std::uint8_t* u = planar.data() + s.width * s.height;
        const std::uint8_t* v = u + (s.width / 2) * (s.height / 2);
        for (const YuvPath path : Paths()) {
            Bitmap gotPacked = MarkedPicture(s.width, s.height);
            Bitmap gotPlanar = MarkedPicture(s.width, s.height);
            PackedYuvToBgr24(packed.data(), 2 * s.width, gotPacked.View(), path);
            PlanarYuvToBgr24(planar.data(), u, v, gotPlanar.View(), path);
            EXPECT_TRUE(gotPacked == wantPacked) << "packed " << where << " " << Name(path);
            EXPECT_TRUE(gotPlanar == wantPlanar) << "planar " << where << " " << Name(path);
            ExpectPaddingUntouched(gotPacked);
            ExpectPaddingUntouched(gotPlanar);
        }
    }
}

// libyuv uses 6-bit fixed-point coefficients for the same BT.601 video-range matrix, so
// it is not byte-identical; on random pictures (every colour, saturated ones included)
// no channel differs by more than kMaxDifference.
constexpr int kMaxDifference = 3;

int MaxDifference(const Bitmap& a, const Bitmap& b) {
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y) {
        for (int i = 0; i < 3 * a.Width(); ++i) {
            worst = std::max(worst, std::abs(a.ScanLine(y)[i] - b.ScanLine(y)[i]));
        }
    }
    return worst;
}

TEST(YuvConversion, CloseToLibyuvOnRandomPictures) {
    constexpr int kWidth = 640;
    constexpr int kHeight = 480;
    const auto packed = RandomBytes(2 * kWidth * kHeight, 81);
    const auto planar = RandomBytes(kWidth * kHeight * 3 / 2, 90);
    const std::uint8_t* u = planar.data() + kWidth * kHeight;
    const std::uint8_t* v = u + kWidth * kHeight / 4;

    Bitmap libyuvPacked(kWidth, kHeight, PixelFormat::Bgr24);
    std::vector<std::uint8_t> argb(4 * kWidth * kHeight);
    ASSERT_EQ(
        libyuv::YUY2ToARGB(packed.data(), 2 * kWidth, argb.data(), 4 * kWidth, kWidth, kHeight), 0);
    ASSERT_EQ(libyuv::ARGBToRGB24(argb.data(), 4 * kWidth, libyuvPacked.Data(),
                                  static_cast<int>(libyuvPacked.Stride()), kWidth, kHeight),
              0);
    Bitmap libyuvPlanar(kWidth, kHeight, PixelFormat::Bgr24);
    ASSERT_EQ(libyuv::I420ToRGB24(planar.data(), kWidth, u, kWidth / 2, v, kWidth / 2,
                                  libyuvPlanar.Data(), static_cast<int>(libyuvPlanar.Stride()),
                                  kWidth, kHeight),
              0);

    for (const YuvPath path : Paths()) {
        Bitmap ours(kWidth, kHeight, PixelFormat::Bgr24);
        PackedYuvToBgr24(packed.data(), 2 * kWidth, ours.View(), path);
        EXPECT_LE(MaxDifference(ours, libyuvPacked), kMaxDifference) << "packed " << Name(path);
        PlanarYuvToBgr24(planar.data(), u, v, ours.View(), path);
        EXPECT_LE(MaxDifference(ours, libyuvPlanar), kMaxDifference) << "planar " << Name(path);
    }
}

}  // namespace
}  // namespace tl::capture
