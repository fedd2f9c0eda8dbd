/*
 * Checks the colour adjustments on 32-bit pictures against worked examples and slow per-colour
 * formulas. The table tests build a 256-entry table and then send pixels through it, in place and
 * into a second picture. Hue, saturation and lightness are tested on single colours, on a picture
 * of all 2^24 colours, and step by step on planes of 16-bit values. Pixel bytes lie in the order
 * blue, green, red, alpha, and the adjustments must leave 255 in alpha. The balance settings are
 * global variables, so the tests that change them put them back to 128.
 */
#include "imaging/color_adjust.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "common/error.h"
#include "imaging/hsl_lanes.h"
#include "imaging/reference.h"
#include "imaging/simd_levels.h"

namespace tl::imaging {
namespace {

// ---- Levels --------------------------------------------------------------------------

TLUT8 Levels(int brightness, int contrast, int gamma = 0, int inLow = 0, int inMid = 127,
             int inHigh = 255, int outLow = 0, int outHigh = 255) {
    TLUT8 t{};
    BuildLevelsLUT({brightness, contrast, gamma, inLow, inMid, inHigh, outLow, outHigh}, t);
    return t;
}

// The middle input level 127 is placed at 128, the start of the upper half, and level 128 lands
// there too. The neutral table therefore yields no 127.
TEST(Levels, NeutralSettingsKeepEveryLevelButTheMiddleOne) {
    const TLUT8 t = Levels(0, 0);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(t[static_cast<std::size_t>(i)], i == 127 ? 128 : i) << "level " << i;
    }
}

TEST(Levels, BrightnessAndContrastExamples) {
    struct Case {
        int brightness, contrast, level, expected;
    };
    // Brightness 10 lifts by 26 here: 0 gives 26, 64 gives 90, 127 gives 153, and 254 stops at
    // 255. Contrast -50 halves the span, so 0 and 255 come out as 64 and 191, 127 apart; -100
    // leaves just 128.
    const Case cases[] = {
        {10, 0, 0, 26},    {10, 0, 64, 90},    {10, 0, 127, 153},  {10, 0, 254, 255},
        {10, 0, 255, 255}, {0, -50, 0, 64},    {0, -50, 127, 128}, {0, -50, 255, 191},
        {0, 50, 64, 33},   {0, 50, 192, 225},  {0, 50, 0, 0},      {0, 50, 255, 255},
        {-100, 0, 255, 0}, {100, 0, 0, 255},   {0, -100, 0, 128},  {0, -100, 255, 128},
        {-10, 0, 0, 0},    {-10, 0, 128, 103},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Levels(c.brightness, c.contrast)[static_cast<std::size_t>(c.level)], c.expected)
            << "brightness " << c.brightness << " contrast " << c.contrast << " level " << c.level;
    }
}

TEST(Levels, InputRangeGammaAndOutputRange) {
    struct Case {
        const char* what;
        TLUT8 table;
        int level, expected;
    };
    // The output limits cut off rather than rescale: with 20 and 200, level 100 stays 100, where
    // squeezing 0..255 into 20..200 would give about 91. Gamma works on level / 255: for 1/10, (64
    // / 255)^0.1 * 255 is about 222, and for 10, level 127 falls to about 0.24 and rounds to 0.
    const Case cases[] = {
        {"below InLow", Levels(0, 0, 0, 50, 127, 200), 49, 0},
        {"at InLow", Levels(0, 0, 0, 50, 127, 200), 50, 0},
        {"above InHigh", Levels(0, 0, 0, 50, 127, 200), 201, 255},
        {"gamma 10 keeps the top", Levels(0, 0, 200), 255, 255},
        {"gamma 10 darkens the middle", Levels(0, 0, 200), 127, 0},
        {"gamma 1/10 brightens", Levels(0, 0, -200), 64, 222},
        {"OutLow raises black", Levels(0, 0, 0, 0, 127, 255, 20, 200), 0, 20},
        {"OutHigh lowers white", Levels(0, 0, 0, 0, 127, 255, 20, 200), 255, 200},
        {"between the outputs", Levels(0, 0, 0, 0, 127, 255, 20, 200), 100, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.table[static_cast<std::size_t>(c.level)], c.expected) << c.what;
    }
}

TEST(Levels, DegenerateInputRangeGivesAFiniteTable) {
    // InMid = InHigh leaves a single point for the upper half; it is that half's start.
    const TLUT8 t = Levels(0, 0, 0, 0, 255, 255);
    // The upper half has width 255 - 255 = 0, so its slope cannot come from a plain division.
    // Level 255 takes the half's first value, 128, and not the top value 255.
    EXPECT_EQ(t[255], 128);
    EXPECT_EQ(t[0], 0);
}

// ---- Table applies -------------------------------------------------------------------

Bitmap Noise32(int w, int h, unsigned seed) {
    Bitmap b(w, h, PixelFormat::Bgra32);
    std::mt19937 rng(seed);
    // Alpha is filled with noise as well, which gives the later checks for 255 something to prove.
    for (std::size_t i = 0; i < b.ByteSize(); ++i) {
        b.Data()[i] = static_cast<std::uint8_t>(rng());
    }
    return b;
}

TLUT8 TableOf(const std::function<int(int)>& f) {
    TLUT8 t{};
    for (int i = 0; i < 256; ++i) {
        t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(f(i));
    }
    return t;
}

TEST(TableApply, MapsEachChannelThroughItsTableAndWritesAlpha255) {
    const TLUT8 red = TableOf([](int i) { return 255 - i; });
    const TLUT8 green = TableOf([](int i) { return i ^ 0x5A; });
    const TLUT8 blue = TableOf([](int i) { return i / 2; });
    // 1030 x 3 pixels cross the chunk boundary of the in-place path.
    const Bitmap src = Noise32(1030, 3, 7);
    for (SimdLevel level : testing_support::LevelsToTest()) {
        testing_support::ScopedSimdLevel scoped(level);
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(testing::Message() << (inPlace ? "in place, " : "into another picture, ")
                                            << testing_support::Name(level));
            // Starts at 2 x 2, so the call has to give it the source's size, which the two size
            // checks below confirm.
            Bitmap other(2, 2, PixelFormat::Bgra32);
            Bitmap work = src;
            Bitmap& dst = inPlace ? work : other;
            ApplyBalanceLUTs(&dst, &work, red, green, blue);
            ASSERT_EQ(dst.Width(), src.Width());
            ASSERT_EQ(dst.Height(), src.Height());
            for (std::size_t i = 0; i < src.ByteSize(); i += 4) {
                const std::uint8_t* s = src.Data() + i;
                const std::uint8_t* d = dst.Data() + i;
                ASSERT_EQ(d[0], blue[s[0]]) << "pixel " << i / 4;
                ASSERT_EQ(d[1], green[s[1]]) << "pixel " << i / 4;
                ASSERT_EQ(d[2], red[s[2]]) << "pixel " << i / 4;
                ASSERT_EQ(d[3], 255) << "pixel " << i / 4;
            }

            // In place, work already holds mapped pixels, so the second call needs a fresh copy.
            // The separate target still holds the first result, which must be overwritten.
            Bitmap work2 = src;
            Bitmap& dst2 = inPlace ? work2 : other;
            ApplyLUT(&dst2, &work2, green);
            for (std::size_t i = 0; i < src.ByteSize(); i += 4) {
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(dst2.Data()[i + c], green[src.Data()[i + c]]);
                }
                ASSERT_EQ(dst2.Data()[i + 3], 255);
            }
        }
    }
}

TEST(TableApply, MissingPicturesAreReportedByName) {
    Bitmap pic(2, 2, PixelFormat::Bgra32);
    const TLUT8 t = Levels(0, 0);
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    // Each call has one picture missing, except the last, where both are and the message shows
    // that the destination is checked first.
    const Case cases[] = {
        {"ApplyLUT dst", [&] { ApplyLUT(nullptr, &pic, t); }, "Destination is nil"},
        {"ApplyLUT src", [&] { ApplyLUT(&pic, nullptr, t); }, "The source is nil"},
        {"balance dst", [&] { ApplyBalanceLUTs(nullptr, &pic, t, t, t); }, "Destination is nil"},
        {"balance src", [&] { ApplyBalanceLUTs(&pic, nullptr, t, t, t); }, "The source is nil"},
        {"HSL dst", [&] { AdjustHSL(nullptr, &pic, 1, 1, 1); }, "Destination is nil"},
        {"HSL src", [&] { AdjustHSL(&pic, nullptr, 1, 1, 1); }, "The source is nil"},
        {"both", [&] { AdjustHSL(nullptr, nullptr, 1, 1, 1); }, "Destination is nil"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
}

TEST(TableApply, EmptyPictureGivesEmptyTarget) {
    Bitmap empty(0, 0, PixelFormat::Bgra32);
    // Starts with nine pixels, so an early return that leaves the target alone would fail the
    // check.
    Bitmap dst(3, 3, PixelFormat::Bgra32);
    ApplyLUT(&dst, &empty, Levels(0, 0));
    EXPECT_TRUE(dst.Empty());
}

// ---- Colour balance ------------------------------------------------------------------

class Balance : public testing::Test {
  protected:
    // The settings outlive a test, and googletest calls this even after a failed assertion, so a
    // changed value does not reach the next test.
    void TearDown() override {
        BalanceBrightness = 128;
        BalanceContrast = 128;
        BalanceSaturation = 128;
    }
    static TLUT8 Table(int setting) {
        TLUT8 t{};
        // The table takes in BalanceBrightness and BalanceContrast as they are at this moment, so
        // a test sets them before it calls Table.
        BuildBalanceLUT(t, setting);
        return t;
    }
};

TEST_F(Balance, SettingScalesTheChannel) {
    // The channel is multiplied by setting / 128. At 255, level 128 gives exactly 255 and higher
    // ones are cut off there; level 100 gives 199.2, stored as 199.
    const TLUT8 neutral = Table(128), zero = Table(0), full = Table(255);
    for (int i = 0; i < 256; ++i) {
        const auto k = static_cast<std::size_t>(i);
        EXPECT_EQ(neutral[k], i);
        EXPECT_EQ(zero[k], 0);
        if (i >= 128) {
            EXPECT_EQ(full[k], 255) << i;
        }
    }
    EXPECT_EQ(full[100], 199);
    EXPECT_EQ(Table(64)[201], 100);  // 100.5 rounds to even
    EXPECT_EQ(Table(64)[203], 102);  // 101.5 rounds to even
}

TEST_F(Balance, UnitVariablesShiftAndStretch) {
    // Brightness adds its distance from 128: 148 adds 20, so 100 becomes 120 and 250 + 20 = 270 is
    // held at 255.
    BalanceBrightness = 148;
    EXPECT_EQ(Table(128)[100], 120);
    EXPECT_EQ(Table(128)[250], 255);
    BalanceBrightness = 128;
    BalanceContrast = 256;  // F = 2: distance from 128 doubled
    // 128 + 2 * (100 - 128) = 72; in the same way 160 gives 192, and 10 gives -108, held at 0.
    EXPECT_EQ(Table(128)[100], 72);
    EXPECT_EQ(Table(128)[160], 192);
    EXPECT_EQ(Table(128)[10], 0);
}

TEST_F(Balance, SaturationAwayFromNeutralScalesTowardsGray) {
    Bitmap pic(1, 1, PixelFormat::Bgra32);
    // Built while the settings are neutral, so it maps each level to itself. It is not rebuilt
    // after BalanceSaturation changes, so the move to gray has to come from ApplyBalanceLUTs.
    const TLUT8 id = Table(128);
    pic.Data()[0] = 40;   // blue
    pic.Data()[1] = 100;  // green
    pic.Data()[2] = 200;  // red
    Bitmap neutral = pic;
    ApplyBalanceLUTs(&neutral, &neutral, id, id, id);
    EXPECT_EQ(neutral.Data()[0], 40);
    EXPECT_EQ(neutral.Data()[2], 200);
    BalanceSaturation = 0;  // all the way to the gray level (54 R + 184 G + 18 B) shr 8
    ApplyBalanceLUTs(&pic, &pic, id, id, id);
    // The weights add up to 256, so the shift divides them out: (10800 + 18400 + 720) >> 8 = 29920
    // >> 8 = 116.
    const int gray = (54 * 200 + 184 * 100 + 18 * 40) >> 8;
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(pic.Data()[c], gray);
    }
}

// ---- Hue, saturation, lightness ------------------------------------------------------

RGBColor Adjust(RGBColor c, int hue, int sat, int lum) {
    Bitmap pic(1, 1, PixelFormat::Bgra32);
    pic.Data()[0] = c.B;
    pic.Data()[1] = c.G;
    pic.Data()[2] = c.R;
    // Neither 0 nor 255, so the check after the call proves that alpha was written.
    pic.Data()[3] = 9;
    AdjustHSL(&pic, &pic, hue, sat, lum);
    EXPECT_EQ(pic.Data()[3], 255);
    return {pic.Data()[2], pic.Data()[1], pic.Data()[0]};
}

TEST(HSL, ConversionExamples) {
    struct Case {
        RGBColor rgb;
        HSLColor hsl;
        RGBColor back;
    };
    // Eight bits per component lose a little on the way back, so the third column can differ from
    // the input: pure red returns as 253, 1, 1. In the last case 509 does not fit a byte, and its
    // low eight bits, 253, are the hue.
    const Case cases[] = {
        {{255, 0, 0}, {0, 255, 127}, {253, 1, 1}},
        {{0, 255, 0}, {85, 255, 127}, {3, 253, 1}},
        {{0, 0, 255}, {170, 255, 127}, {1, 5, 253}},
        {{128, 128, 128}, {0, 0, 128}, {128, 128, 128}},
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {{255, 255, 255}, {0, 0, 255}, {255, 255, 255}},
        {{255, 0, 10}, {253, 255, 127}, {253, 1, 19}},  // negative h: -1 + 510 = 509
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int{c.rgb.R} << "," << int{c.rgb.G} << "," << int{c.rgb.B});
        const HSLColor hsl = RGBToHSL(c.rgb);
        EXPECT_EQ(hsl.H, c.hsl.H);
        EXPECT_EQ(hsl.S, c.hsl.S);
        EXPECT_EQ(hsl.L, c.hsl.L);
        const RGBColor back = HSLToRGB(hsl);
        EXPECT_EQ(back.R, c.back.R);
        EXPECT_EQ(back.G, c.back.G);
        EXPECT_EQ(back.B, c.back.B);
        // With the three settings at zero AdjustHSL still converts both ways, so the result equals
        // the round trip and not the input colour.
        EXPECT_TRUE(Adjust(c.rgb, 0, 0, 0) == back) << "AdjustHSL with no change";
    }
}

TEST(HSL, AdjustExamples) {
    struct Case {
        const char* what;
        RGBColor in;
        int hue, sat, lum;
        RGBColor out;
    };
    // Hue counts modulo 256, so -128 and 128 agree and 256 shifts nothing; that case still moves
    // 200, 50, 10 to 199, 46, 11 through rounding in the conversions. Lightness is half of maximum
    // plus minimum: 100, 50, 0 has 50, and +40 makes 90, as in (179 + 1) / 2. Saturation -255
    // leaves that lightness in the three channels, (200 + 10) / 2 = 105.
    const Case cases[] = {
        {"red to green", {255, 0, 0}, 85, 0, 0, {3, 253, 1}},
        {"gray gets hue 0 colour", {128, 128, 128}, 0, 64, 0, {160, 96, 96}},
        {"gray under hue shift", {128, 128, 128}, 77, 0, 0, {128, 128, 128}},
        {"gray under negative saturation", {90, 90, 90}, 30, -128, 0, {90, 90, 90}},
        {"hue -128 equals +128 (a)", {200, 50, 10}, -128, 0, 0, {11, 164, 199}},
        {"hue -128 equals +128 (b)", {200, 50, 10}, 128, 0, 0, {11, 164, 199}},
        {"hue 256 is no shift", {200, 50, 10}, 256, 0, 0, {199, 46, 11}},
        {"lightness up", {100, 50, 0}, 0, 0, 40, {179, 88, 1}},
        {"lightness to white", {100, 50, 0}, 0, 0, 255, {255, 255, 255}},
        {"lightness to black", {100, 50, 0}, 0, 0, -255, {0, 0, 0}},
        {"saturation -255 gives gray", {200, 50, 10}, 0, -255, 0, {105, 105, 105}},
        {"saturation -128 halves full saturation", {255, 0, 0}, 0, -128, 0, {190, 64, 64}},
        {"saturation -128 on 142", {200, 60, 60}, 0, -128, 0, {165, 95, 95}},
        {"saturation +300 is full", {200, 60, 60}, 0, 300, 0, {255, 5, 5}},
    };
    for (const Case& c : cases) {
        const RGBColor got = Adjust(c.in, c.hue, c.sat, c.lum);
        EXPECT_TRUE(got == c.out) << c.what << ": got " << int{got.R} << "," << int{got.G} << ","
                                  << int{got.B};
    }
}

TEST(HSL, InPlaceGivesTheSameBytesAsIntoAnotherPicture) {
    const Bitmap src = Noise32(1031, 3, 11);
    for (SimdLevel level : testing_support::LevelsToTest()) {
        testing_support::ScopedSimdLevel scoped(level);
        Bitmap apart;
        AdjustHSL(&apart, &src, 40, -60, 12);
        Bitmap inPlace = src;
        AdjustHSL(&inPlace, &inPlace, 40, -60, 12);
        EXPECT_TRUE(inPlace == apart) << testing_support::Name(level);
        // Guards against a call that merely copies, which would make the two results equal as
        // well.
        EXPECT_FALSE(inPlace == src);
    }
}

// Every colour through the widened AdjustHSL and through the one-pixel transcription.
TEST(HSL, EveryColourMatchesTheDirectFormulas) {
    struct Setting {
        int hue, sat, lum;
    };
    // The last row lies outside the working ranges: its hue wraps, 1000 - 3 * 256 = 232, and 300
    // and -300 are held at the limits.
    const Setting settings[] = {{0, 0, 0},       {85, 64, -20},    {-128, -128, 30}, {37, -77, 0},
                                {200, 128, 128}, {-3, -256, -128}, {1000, 300, -300}};
    // 4096 x 4096 is 2^24, one pixel for each colour; the pixel index itself is the colour, red in
    // the top byte. Index 0x0A0B0C holds red 10, green 11 and blue 12.
    Bitmap src(4096, 4096, PixelFormat::Bgra32);
    for (std::uint32_t i = 0; i < (1u << 24); ++i) {
        std::uint8_t* p = src.Data() + 4 * static_cast<std::size_t>(i);
        p[0] = static_cast<std::uint8_t>(i);
        p[1] = static_cast<std::uint8_t>(i >> 8);
        p[2] = static_cast<std::uint8_t>(i >> 16);
        p[3] = 0;
    }
    Bitmap dst;
    for (SimdLevel level : testing_support::LevelsToTest()) {
        testing_support::ScopedSimdLevel scoped(level);
        for (const Setting& s : settings) {
            // The address difference is the index of s in settings; it works because s is a
            // reference to the array element and not a copy.
            if (level == SimdLevel::None && &s - settings >= 2) {
                break;  // the plain path is the conversions themselves; two settings suffice
            }
            SCOPED_TRACE(testing::Message() << testing_support::Name(level) << " hue " << s.hue
                                            << " sat " << s.sat << " lum " << s.lum);
            AdjustHSL(&dst, &src, s.hue, s.sat, s.lum);
            long mismatches = 0;
            for (std::uint32_t i = 0; i < (1u << 24); ++i) {
                const std::uint8_t* p = dst.Data() + 4 * static_cast<std::size_t>(i);
                const reference::Rgb want = reference::AdjustHSL(
                    {static_cast<int>(i >> 16), static_cast<int>((i >> 8) & 255),
                     static_cast<int>(i & 255)},
                    s.hue, s.sat, s.lum);
                if (p[2] != want.r || p[1] != want.g || p[0] != want.b || p[3] != 255) {
                    // Counts on after five messages, so a broadly wrong result gives a total
                    // instead of millions of lines.
                    if (++mismatches <= 5) {
                        ADD_FAILURE()
                            << "colour " << (i >> 16) << "," << ((i >> 8) & 255) << "," << (i & 255)
                            << " gave " << int{p[2]} << "," << int{p[1]} << "," << int{p[0]}
                            << " want " << want.r << "," << want.g << "," << want.b;
                    }
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

// The vector path stage by stage against the formulas, over every input each stage
// has: all 2^24 colours into HSL, every saturation and lightness under every value of
// the three settings (hue 0..255, saturation and lightness -256..256, where AdjustHSL
// clamps them), and all 2^24 HSL triples back to RGB. The whole-picture test above ties
// the stages together.
TEST(HSL, EveryStageOfTheVectorPathMatchesTheFormulasOverAllItsInputs) {
    // 256 x 256 pairs: with the first component fixed, i >> 8 and i & 255 run through all values
    // of the other two.
    constexpr std::size_t kPlane = 65536;
    static_assert(kPlane % hsl_lanes::kBlock == 0);
    std::vector<std::uint16_t> a(kPlane), b(kPlane), c(kPlane), x(kPlane), y(kPlane), z(kPlane);
    const auto report = [](long& mismatches, const std::string& what) {
        if (++mismatches <= 5) {
            ADD_FAILURE() << what;
        }
    };
    for (SimdLevel level : testing_support::LevelsToTest()) {
        testing_support::ScopedSimdLevel scoped(level);
        SCOPED_TRACE(testing_support::Name(level));
        long mismatches = 0;
        for (int first = 0; first < 256; ++first) {
            for (std::size_t i = 0; i < kPlane; ++i) {
                a[i] = static_cast<std::uint16_t>(first);
                b[i] = static_cast<std::uint16_t>(i >> 8);
                c[i] = static_cast<std::uint16_t>(i & 255);
            }
            // (r, g, b) = (first, i >> 8, i & 255) into HSL.
            hsl_lanes::ToHSLPlanes(a.data(), b.data(), c.data(), x.data(), y.data(), z.data(),
                                   kPlane);
            for (std::size_t i = 0; i < kPlane; ++i) {
                const reference::Hsl want = reference::RgbToHsl({a[i], b[i], c[i]});
                if (x[i] != want.h || y[i] != want.s || z[i] != want.l) {
                    report(mismatches, "RGB " + std::to_string(a[i]) + "," + std::to_string(b[i]) +
                                           "," + std::to_string(c[i]));
                }
            }
            // (h, s, l) = (first, i >> 8, i & 255) into RGB.
            hsl_lanes::ToRGBPlanes(a.data(), b.data(), c.data(), x.data(), y.data(), z.data(),
                                   kPlane);
            for (std::size_t i = 0; i < kPlane; ++i) {
                // The same three planes, now read as hue, saturation and lightness, so the
                // conversion to HSL must have left its inputs unchanged.
                const reference::Rgb want = reference::HslToRgb({a[i], b[i], c[i]});
                if (x[i] != want.r || y[i] != want.g || z[i] != want.b) {
                    report(mismatches, "HSL " + std::to_string(a[i]) + "," + std::to_string(b[i]) +
                                           "," + std::to_string(c[i]));
                }
            }
        }
        // Every (s, l) pair, with hues spread over 0..255, under each value of each
        // setting: saturation and lightness run through -256..256 in opposite directions,
        // the hue through 0..255 twice.
        for (int k = 0; k <= 512; ++k) {
            // 37 is odd, so k * 37 modulo 256 meets each hue once in 256 steps, while the value
            // passed in grows to 18944 and still has to wrap.
            const int hue = k * 37, sat = k - 256, lum = 256 - k;
            // Filled again in each round because AdjustPlanes overwrites its inputs.
            for (std::size_t i = 0; i < kPlane; ++i) {
                // This equals (7 * l + s) modulo 256, since 7 * 256 * s drops out. Index 513 has s
                // = 2 and l = 1, so its hue is 9. For a fixed s the 256 lightness values meet 256
                // different hues.
                a[i] = static_cast<std::uint16_t>((i * 7 + i / 256) & 255);
                b[i] = static_cast<std::uint16_t>(i >> 8);
                c[i] = static_cast<std::uint16_t>(i & 255);
            }
            hsl_lanes::AdjustPlanes(a.data(), b.data(), c.data(), kPlane, hue, sat, lum);
            for (std::size_t i = 0; i < kPlane; ++i) {
                const reference::Hsl want =
                    reference::AdjustHsl({static_cast<int>((i * 7 + i / 256) & 255),
                                          static_cast<int>(i >> 8), static_cast<int>(i & 255)},
                                         hue, sat, lum);
                if (a[i] != want.h || b[i] != want.s || c[i] != want.l) {
                    report(mismatches, "adjust " + std::to_string(i) + " by " +
                                           std::to_string(hue) + "," + std::to_string(sat) + "," +
                                           std::to_string(lum));
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

}  // namespace
}  // namespace tl::imaging
