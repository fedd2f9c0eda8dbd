/*
 * Runs the library's Sharpen and Grayscale on small pictures with hand-computed results, on seeded
 * noise and on all 24-bit colours, and compares the output with expected values or with the scalar
 * formulas in tl::imaging::reference. Filled and Noise build most of the inputs. Sharpen reports
 * success and writes to a target bitmap, so its tests look at both, while Grayscale changes a
 * picture in place through its view. Where a test loops over SIMD levels, the ScopedSimdLevel must
 * be alive before the tested call, because it sets the level for that call.
 */
#include "imaging/pixel_ops.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/reference.h"
#include "imaging/simd_levels.h"

namespace tl::imaging {
namespace {

Bitmap Filled(int w, int h, PixelFormat f, std::uint8_t value) {
    Bitmap b(w, h, f);
    for (int y = 0; y < h; ++y) {
        // Filling goes row by row through ScanLine, so nothing here depends on how rows are spaced
        // in memory. The count is in bytes, so every channel gets the value, alpha included.
        std::fill_n(b.ScanLine(y), static_cast<std::size_t>(w) * BytesPerPixel(f), value);
    }
    return b;
}

Bitmap Noise(int w, int h, PixelFormat f, unsigned seed) {
    Bitmap b(w, h, f);
    // The mt19937 sequence is fixed by the C++ standard, so a seed gives the same picture on every
    // platform and a failure can be repeated. One draw is spent per byte and its low eight bits
    // are kept.
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        for (int i = 0; i < w * BytesPerPixel(f); ++i) {
            b.ScanLine(y)[i] = static_cast<std::uint8_t>(rng());
        }
    }
    return b;
}

// ---- Sharpen -------------------------------------------------------------------------

TEST(Sharpen, RefusesSmallPicturesAndAmountsOutsideTheOpenRange) {
    struct Case {
        int w, h;
        float amount;
    };
    // The first four cases fail on size, since each side must be at least 3, and the last four on
    // amount, where the limits 1 and 6 are themselves refused. Each case breaks just one of the
    // two rules.
    const Case cases[] = {{2, 2, 2.0f}, {2, 10, 2.0f}, {10, 2, 2.0f}, {0, 0, 2.0f},
                          {5, 5, 1.0f}, {5, 5, 6.0f},  {5, 5, 0.5f},  {5, 5, 7.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " amount " << c.amount);
        const Bitmap src = Noise(c.w, c.h, PixelFormat::Bgr24, 1);
        // The target starts with a size and format that no source here has, so resizing,
        // converting or clearing it before refusing would show in the comparison below.
        Bitmap dst = Filled(4, 1, PixelFormat::Gray8, 77);
        const Bitmap before = dst;
        EXPECT_FALSE(Sharpen(src.View(), dst, c.amount));
        EXPECT_TRUE(dst == before);
    }
}

TEST(Sharpen, UniformPicturesStayAsTheyAre) {
    for (int v : {0, 1, 77, 128, 254, 255}) {
        for (float amount : {1.01f, 2.0f, 3.5f, 5.99f}) {
            SCOPED_TRACE(testing::Message() << "level " << v << " amount " << amount);
            // On a flat picture the centre term is amount * v and the five-pixel sum takes away
            // (amount - 1) * v, leaving v. Rounding must not disturb this: level 77 at amount 2
            // gives 154 - 77.
            const Bitmap src = Filled(9, 7, PixelFormat::Bgr24, static_cast<std::uint8_t>(v));
            Bitmap dst;
            ASSERT_TRUE(Sharpen(src.View(), dst, amount));
            EXPECT_TRUE(dst == src);
        }
    }
}

TEST(Sharpen, AmountTwoWeighsCentreAndNeighboursInFixedPoint) {
    // A 100 spot on a 50 background: centre 2*100 - (300*13107 + 32767) shr 16 = 200 - 60,
    // each neighbour 2*50 - 60 = 40; pixels two steps away see no spot.
    Bitmap src = Filled(5, 5, PixelFormat::Bgr24, 50);
    // Byte 6 is 3 * 2, so the fill sets all three channels of pixel (2, 2).
    std::fill_n(src.ScanLine(2) + 6, 3, 100);
    Bitmap dst;
    ASSERT_TRUE(Sharpen(src.View(), dst, 2.0f));
    struct Expect {
        int x, y, value;
    };
    // Pixel (1, 1) touches the spot only diagonally and the kernel is a plus shape, so its sum is
    // 5 * 50 = 250 and it keeps 100 - 50 = 50.
    for (const Expect& e : {Expect{2, 2, 140}, Expect{1, 2, 40}, Expect{3, 2, 40}, Expect{2, 1, 40},
                            Expect{2, 3, 40}, Expect{1, 1, 50}}) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(dst.ScanLine(e.y)[3 * e.x + c], e.value) << e.x << "," << e.y;
        }
    }
}

TEST(Sharpen, BordersAreCopiesAndInnerPixelsMatchTheDirectFormula) {
    struct Case {
        int w, h;
        float amount;
    };
    // Sizes run from a single inner pixel (3 x 3) to long rows, mostly of widths that leave a
    // remainder after any 16-byte step. The amounts press on both limits: 1.0001 makes the
    // neighbour weight 1, 5.9999 makes it 65535, and 5.99999 rounds it to 65536, which no longer
    // fits in 16 unsigned bits.
    const Case cases[] = {{3, 3, 2.0f},      {47, 33, 2.0f}, {64, 5, 1.5f},
                          {33, 47, 3.7f},    {101, 3, 5.9f}, {3, 101, 1.0001f},
                          {640, 9, 5.9999f}, {257, 6, 1.2f}, {99, 4, 5.99999f}};
    for (SimdLevel level : testing_support::LevelsToTest()) {
        testing_support::ScopedSimdLevel scoped(level);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << testing_support::Name(level) << ", " << c.w << "x"
                                            << c.h << " amount " << c.amount);
            const Bitmap src =
                Noise(c.w, c.h, PixelFormat::Bgr24, static_cast<unsigned>(c.w * c.h));
            Bitmap dst;
            ASSERT_TRUE(Sharpen(src.View(), dst, c.amount));
            EXPECT_EQ(dst.Format(), PixelFormat::Bgr24);
            EXPECT_TRUE(dst == reference::Sharpen(src, c.amount));
        }
    }
}

TEST(Sharpen, SourceMayBeTheTargetItself) {
    Bitmap picture = Noise(31, 17, PixelFormat::Bgr24, 5);
    // The expected picture has to be computed first, because the next call overwrites its own
    // source. Each row still needs the original pixels of the row above, so a row stored too early
    // would spoil the one below.
    const Bitmap expected = reference::Sharpen(picture, 2.0f);
    ASSERT_TRUE(Sharpen(picture.View(), picture, 2.0f));
    EXPECT_TRUE(picture == expected);
}

TEST(Sharpen, OtherFormatsAreReadAs24Bit) {
    const Bitmap gray = Noise(12, 9, PixelFormat::Gray8, 3);
    Bitmap gray24(12, 9, PixelFormat::Bgr24);
    const Bitmap bgra = Noise(12, 9, PixelFormat::Bgra32, 4);
    Bitmap bgra24(12, 9, PixelFormat::Bgr24);
    // The 24-bit equivalents are built by hand: gray is repeated in all three channels, and the
    // fourth byte of each 32-bit pixel is dropped.
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 12; ++x) {
            for (int c = 0; c < 3; ++c) {
                gray24.ScanLine(y)[3 * x + c] = gray.ScanLine(y)[x];
                bgra24.ScanLine(y)[3 * x + c] = bgra.ScanLine(y)[4 * x + c];
            }
        }
    }
    Bitmap dst;
    ASSERT_TRUE(Sharpen(gray.View(), dst, 2.0f));
    EXPECT_TRUE(dst == reference::Sharpen(gray24, 2.0f));
    // The target still holds the previous result here, so this also covers writing over a bitmap
    // already in use.
    ASSERT_TRUE(Sharpen(bgra.View(), dst, 2.0f));
    EXPECT_TRUE(dst == reference::Sharpen(bgra24, 2.0f));
}

// ---- Grayscale -----------------------------------------------------------------------

TEST(Grayscale, KnownColours) {
    struct Case {
        PixelFormat format;
        std::uint8_t r, g, b;
        std::uint8_t gray;
    };
    // The two formats use different weights, so the same colour can give different grays: pure red
    // is 0.299 * 255 = 76 in 24-bit but (54 * 255) >> 8 = 53 in 32-bit. Both weight sets add up to
    // one, which keeps white at 255.
    const Case cases[] = {
        {PixelFormat::Bgr24, 255, 0, 0, 76},      {PixelFormat::Bgra32, 255, 0, 0, 53},
        {PixelFormat::Bgr24, 0, 255, 0, 150},     {PixelFormat::Bgra32, 0, 255, 0, 183},
        {PixelFormat::Bgr24, 0, 0, 255, 29},      {PixelFormat::Bgra32, 0, 0, 255, 17},
        {PixelFormat::Bgr24, 255, 255, 255, 255}, {PixelFormat::Bgra32, 255, 255, 255, 255},
        {PixelFormat::Bgr24, 10, 20, 30, 18},     {PixelFormat::Bgra32, 10, 20, 30, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.r} << "," << int{c.g} << "," << int{c.b} << " "
                                        << BytesPerPixel(c.format) * 8 << "-bit");
        Bitmap b(3, 2, c.format);
        const int bpp = BytesPerPixel(c.format);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                std::uint8_t* p = b.ScanLine(y) + bpp * x;
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
                if (bpp == 4) {
                    // Alpha differs for each of the six pixels, so a value moved to another pixel
                    // is noticed as well as one overwritten.
                    p[3] = static_cast<std::uint8_t>(x * 40 + y);
                }
            }
        }
        Grayscale(b.View());
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                const std::uint8_t* p = b.ScanLine(y) + bpp * x;
                EXPECT_EQ(p[0], c.gray);
                EXPECT_EQ(p[1], c.gray);
                EXPECT_EQ(p[2], c.gray);
                if (bpp == 4) {
                    EXPECT_EQ(p[3], x * 40 + y) << "alpha is kept";
                }
            }
        }
    }
}

TEST(Grayscale, OtherFormatsAreLeftAlone) {
    for (PixelFormat f : {PixelFormat::Gray8, PixelFormat::Rgb16}) {
        Bitmap b = Noise(5, 4, f, 9);
        const Bitmap before = b;
        Grayscale(b.View());
        EXPECT_TRUE(b == before);
    }
}

// All 2^24 colours in one 4096 x 4096 picture: red from the row, green and blue from
// the column. Exact halves of the weighted sum are where a fast path would go wrong.
Bitmap AllColours(PixelFormat f) {
    Bitmap b(4096, 4096, f);
    const int bpp = BytesPerPixel(f);
    for (int y = 0; y < 4096; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < 4096; ++x) {
            // Row and column supply 12 bits each. Row 0x123 and column 0x456 give 0x123456, so red
            // is 0x12, green 0x34 (half from each) and blue 0x56.
            const unsigned rgb = (static_cast<unsigned>(y) << 12) | static_cast<unsigned>(x);
            row[bpp * x] = static_cast<std::uint8_t>(rgb);
            row[bpp * x + 1] = static_cast<std::uint8_t>(rgb >> 8);
            row[bpp * x + 2] = static_cast<std::uint8_t>(rgb >> 16);
            if (bpp == 4) {
                row[bpp * x + 3] = static_cast<std::uint8_t>(x ^ y);
            }
        }
    }
    return b;
}

TEST(Grayscale, EveryColourMatchesTheDirectFormula) {
    using namespace testing_support;
    std::vector<std::pair<SimdLevel, PixelFormat>> runs;
    for (SimdLevel level : LevelsToTest()) {
        runs.emplace_back(level, PixelFormat::Bgr24);
    }
    // The 32-bit format runs only at the detected level, while 24-bit runs at each level to test.
    // Every run allocates and walks 16.7 million pixels.
    runs.emplace_back(DetectedSimdLevel(), PixelFormat::Bgra32);
    for (const auto& [level, f] : runs) {
        SCOPED_TRACE(Name(level));
        ScopedSimdLevel scoped(level);
        const int bpp = BytesPerPixel(f);
        Bitmap b = AllColours(f);
        Grayscale(b.View());
        long mismatches = 0;
        for (int y = 0; y < 4096; ++y) {
            const std::uint8_t* row = b.ScanLine(y);
            for (int x = 0; x < 4096; ++x) {
                // The colour is rebuilt from the position, as in AllColours, because Grayscale has
                // already overwritten the input. The two expressions must stay in step.
                const unsigned rgb = (static_cast<unsigned>(y) << 12) | static_cast<unsigned>(x);
                const int r = static_cast<int>(rgb >> 16), g = (rgb >> 8) & 255, bl = rgb & 255;
                const std::uint8_t want =
                    bpp == 3 ? reference::Gray24(r, g, bl) : reference::Gray32(r, g, bl);
                const std::uint8_t* p = row + bpp * x;
                if (p[0] != want || p[1] != want || p[2] != want ||
                    (bpp == 4 && p[3] != static_cast<std::uint8_t>(x ^ y))) {
                    // Only the first five mismatches are printed, but all are counted, so a broken
                    // loop cannot flood the log with millions of lines.
                    if (++mismatches <= 5) {
                        ADD_FAILURE() << "colour " << r << "," << g << "," << bl << " gave "
                                      << int{p[0]} << " want " << int{want};
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << bpp * 8 << "-bit";
    }
}

}  // namespace
}  // namespace tl::imaging
