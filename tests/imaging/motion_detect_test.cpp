/*
 * Drives the motion detector with synthetic frames and compares its counters, events, mask and
 * painted pictures with worked figures. A frame goes through feedFrame, which compares it with the
 * stored one, stores it, and begins or ends a motion period; getImage then paints the mask of that
 * comparison. Tests call initialize first when the zeros of a new detector must not count as the
 * previous picture. Most timing runs on a clock function given to the detector, so periods of
 * seconds need no waiting. The last two tests check it against a per-byte model and a banded run
 * against an undivided one.
 */
#include "imaging/motion_detect.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/band_pool.h"
#include "imaging/simd_levels.h"

namespace tl::imaging {
namespace {

Bitmap Frame(int w, int h, PixelFormat f, std::uint8_t value) {
    Bitmap b(w, h, f);
    for (int y = 0; y < h; ++y) {
        // The count is in bytes, width times bytes per pixel, and the fill goes row by row through
        // ScanLine, so nothing is assumed about gaps between rows.
        std::fill_n(b.ScanLine(y), static_cast<std::size_t>(w) * BytesPerPixel(f), value);
    }
    return b;
}

std::uint8_t* PixelAt(Bitmap& b, int index) {
    // Reading order: in a picture 8 wide, index 11 is row 11 / 8 = 1 and column 11 % 8 = 3.
    return b.ScanLine(index / b.Width()) + BytesPerPixel(b.Format()) * (index % b.Width());
}

// Adds delta to byte `channel` of the first n pixels, in reading order.
void Change(Bitmap& b, int n, int delta, int channel = 0) {
    for (int i = 0; i < n; ++i) {
        // The sum is cut to a byte, so 200 + 100 becomes 44, and the detector then sees a change
        // of 156.
        std::uint8_t* p = PixelAt(b, i) + channel;
        *p = static_cast<std::uint8_t>(*p + delta);
    }
}

// A detector on a fake millisecond clock that records its events.
struct Rig {
    // Stands before the detector because members are initialised in the order of declaration, so
    // the clock has a value even if it is read while the detector is built.
    std::uint32_t now = 1000;
    TMotionDetect_bmp detector{[this] { return now; }};
    std::vector<std::string> events;

    // The clock and the handlers hold this, so a Rig must stay where it was built and must not be
    // copied.
    Rig() {
        detector.onMotionBegin = [this](TMotionDetect* sender) {
            EXPECT_EQ(sender, &detector);
            // The fake time goes into the text, so one comparison checks both the order and the
            // moment of the events.
            events.push_back("begin@" + std::to_string(now));
        };
        detector.onMotionEnd = [this](TMotionDetect* sender) {
            EXPECT_EQ(sender, &detector);
            events.push_back("end@" + std::to_string(now));
        };
    }
};

TEST(MotionDetect, Defaults) {
    TMotionDetect_bmp d;
    EXPECT_EQ(d.detectionSecs(), 3);
    EXPECT_TRUE(d.detectLightness());
    EXPECT_EQ(d.sensivity(), 32);
    EXPECT_EQ(d.showMask(), TShowMask::smMotion);
    EXPECT_EQ(d.pixelFormat(), PixelFormat::Bgr24);
    // Counted in pixels: a 20 x 20 frame has 400 and cannot reach it, so tests that need small
    // frames to begin motion by themselves lower it to 10.
    EXPECT_EQ(d.tolerance(), 1000u);
    EXPECT_EQ(d.width(), 0);
    EXPECT_EQ(d.height(), 0);
    EXPECT_FALSE(d.hasMotion);
    EXPECT_TRUE(d.motionMask().empty());
}

TEST(MotionDetect, PropertySettersClamp) {
    struct Case {
        const char* what;
        std::function<std::int64_t(TMotionDetect&, std::int64_t)> set;
        std::int64_t in, out;
    };
    auto secs = [](TMotionDetect& d, std::int64_t v) {
        d.setDetectionSecs(static_cast<int>(v));
        return std::int64_t{d.detectionSecs()};
    };
    auto sens = [](TMotionDetect& d, std::int64_t v) {
        d.setSensivity(static_cast<int>(v));
        return std::int64_t{d.sensivity()};
    };
    auto tol = [](TMotionDetect& d, std::int64_t v) {
        // Takes 64 bits, so 2^31 arrives whole and is held at 2147483647 instead of turning
        // negative.
        d.setTolerance(v);
        return std::int64_t{d.tolerance()};
    };
    const Case cases[] = {
        {"detectionSecs 9", secs, 9, 5},
        {"detectionSecs 0", secs, 0, 1},
        {"detectionSecs -4", secs, -4, 1},
        {"detectionSecs 4", secs, 4, 4},
        {"sensivity 0", sens, 0, 1},
        {"sensivity 300", sens, 300, 255},
        {"sensivity 17", sens, 17, 17},
        {"tolerance 5", tol, 5, 10},
        {"tolerance 10", tol, 10, 10},
        {"tolerance -1", tol, -1, 10},
        {"tolerance 2^31", tol, 2147483648LL, 2147483647},
        {"tolerance 123456", tol, 123456, 123456},
    };
    for (const Case& c : cases) {
        TMotionDetect d;
        EXPECT_EQ(c.set(d, c.in), c.out) << c.what;
    }
}

TEST(MotionDetect, PixelFormatSetterKeepsKnownFormatsAndRemakesBuffers) {
    struct Case {
        PixelFormat in, out;
    };
    // An unknown value falls back to Bgr24. In the other four cases the format is already set when
    // the setter runs, so the reset must happen even when nothing changes.
    const Case cases[] = {{PixelFormat::Gray8, PixelFormat::Gray8},
                          {PixelFormat::Rgb16, PixelFormat::Rgb16},
                          {PixelFormat::Bgr24, PixelFormat::Bgr24},
                          {PixelFormat::Bgra32, PixelFormat::Bgra32},
                          {static_cast<PixelFormat>(17), PixelFormat::Bgr24}};
    for (const Case& c : cases) {
        Rig rig;
        Bitmap first = Frame(30, 20, c.out, 0);
        rig.detector.setPixelFormat(c.out);
        ASSERT_TRUE(rig.detector.feedFrame(first));
        // The frame is as black as the zeros of the new buffer, so motion has to be forced to
        // leave something to reset.
        rig.detector.ForceDetect();
        ASSERT_TRUE(rig.detector.hasMotion);
        rig.detector.setPixelFormat(c.in);
        EXPECT_EQ(rig.detector.pixelFormat(), c.out);
        EXPECT_FALSE(rig.detector.hasMotion) << "setSize resets";
        EXPECT_EQ(rig.detector.width(), 30);
        // The stored frame is zero again, so a frame of ones changes every pixel by 1.
        rig.detector.setSensivity(1);
        rig.detector.setTolerance(10);
        Bitmap ones = Frame(30, 20, c.out, 1);
        ASSERT_TRUE(rig.detector.feedFrame(ones));
        EXPECT_EQ(rig.detector.value, 600u);
    }
}

TEST(MotionDetect, FirstFrameWithoutInitializeIsComparedWithZeros) {
    Rig rig;
    Bitmap frame = Frame(40, 30, PixelFormat::Bgr24, 100);
    ASSERT_TRUE(rig.detector.feedFrame(frame));
    // 40 x 30 = 1200 pixels differ from zero by 100, above the threshold 32, and 1200 passes the
    // tolerance of 1000.
    EXPECT_EQ(rig.detector.value, 1200u);
    EXPECT_EQ(rig.detector.maxDiff, 100);
    EXPECT_TRUE(rig.detector.hasMotion);
    EXPECT_EQ(rig.events, std::vector<std::string>{"begin@1000"});
}

TEST(MotionDetect, ToleranceIsReachedAtExactlyTheCount) {
    struct Case {
        std::int64_t tolerance;
        int changed;
        bool motion;
    };
    // The last case sets 5, which the setter raises to 10, so ten changed pixels are just enough.
    const Case cases[] = {{1000, 999, false}, {1000, 1000, true}, {1000, 2500, true},
                          {10, 9, false},     {10, 10, true},     {5, 10, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tolerance " << c.tolerance << " changed " << c.changed);
        Rig rig;
        rig.detector.setTolerance(c.tolerance);
        Bitmap frame = Frame(50, 50, PixelFormat::Bgr24, 60);
        rig.detector.initialize(frame);
        EXPECT_TRUE(rig.events.empty()) << "initialize raises nothing";
        // Green goes from 60 to 100. One byte of three is enough to count the pixel, and it counts
        // once.
        Change(frame, c.changed, 40, 1);
        ASSERT_TRUE(rig.detector.feedFrame(frame));
        EXPECT_EQ(rig.detector.value, static_cast<std::uint32_t>(c.changed));
        EXPECT_EQ(rig.detector.hasMotion, c.motion);
        EXPECT_EQ(rig.events.size(), c.motion ? 1u : 0u);
    }
}

TEST(MotionDetect, SensitivityCountsAtTheThresholdButPaintsOnlyAboveIt) {
    struct Case {
        int delta;
        bool counted, painted;
    };
    // At 32 the pixel is counted but not painted, at 33 both. Blue starts at 50, so -40 gives 10
    // and +200 gives 250 with no wrap, and the difference equals the size of the change.
    const Case cases[] = {{31, false, false}, {32, true, false}, {33, true, true},
                          {-32, true, false}, {-40, true, true}, {200, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "change " << c.delta);
        TMotionDetect_bmp d;
        Bitmap frame = Frame(8, 6, PixelFormat::Bgr24, 0);
        for (int i = 0; i < 48; ++i) {
            std::uint8_t* p = PixelAt(frame, i);
            p[0] = 50;   // blue
            p[1] = 60;   // green
            p[2] = 100;  // red
        }
        d.initialize(frame);
        Change(frame, 5, c.delta, 0);  // the blue byte of the first five pixels
        ASSERT_TRUE(d.feedFrame(frame));
        EXPECT_EQ(d.value, c.counted ? 5u : 0u);
        // Kept because getImage paints straight into frame.
        const Bitmap fed = frame;
        ASSERT_TRUE(d.getImage(frame, false));
        const int m = c.delta < 0 ? -c.delta : c.delta;
        for (int i = 0; i < 48; ++i) {
            const std::uint8_t* p = PixelAt(frame, i);
            const std::uint8_t* was = fed.ScanLine(i / 8) + 3 * (i % 8);
            if (i < 5 && c.painted) {
                // Painting adds the difference to the red already there: 100 + 33 = 133, and 100 +
                // 200 is held at 255. Green and blue go to zero.
                EXPECT_EQ(p[2], std::min(100 + m, 255)) << "pixel " << i;
                EXPECT_EQ(p[1], 0);
                EXPECT_EQ(p[0], 0);
            } else {
                EXPECT_EQ(p[0], was[0]) << "pixel " << i;
                EXPECT_EQ(p[1], was[1]);
                EXPECT_EQ(p[2], was[2]);
            }
        }
    }
}

TEST(MotionDetect, EveryByteOfAPixelCountsWhateverItsSize) {
    struct Case {
        PixelFormat format;
        int channel;
    };
    // Pixels are compared by raw bytes, so the two bytes of a 16-bit pixel count by themselves and
    // not as colour fields.
    const Case cases[] = {{PixelFormat::Gray8, 0},  {PixelFormat::Rgb16, 0},
                          {PixelFormat::Rgb16, 1},  {PixelFormat::Bgr24, 2},
                          {PixelFormat::Bgra32, 3},  // the fourth byte, alpha or not
                          {PixelFormat::Bgra32, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << BytesPerPixel(c.format) * 8 << "-bit, byte " << c.channel);
        Rig rig;
        rig.detector.setPixelFormat(c.format);
        Bitmap frame = Frame(40, 30, c.format, 10);
        rig.detector.initialize(frame);
        // Of 1200 pixels exactly the tolerance of 1000 change, from 10 to 60.
        Change(frame, 1000, 50, c.channel);
        ASSERT_TRUE(rig.detector.feedFrame(frame));
        EXPECT_EQ(rig.detector.value, 1000u);
        EXPECT_EQ(rig.detector.maxDiff, 50);
        EXPECT_TRUE(rig.detector.hasMotion);
    }
}

TEST(MotionDetect, FramesOfAnotherFormatOrTooSmallAreIgnored) {
    struct Case {
        const char* what;
        Bitmap frame;
    };
    // Two frames have another format, two are a single pixel high or wide, and a width of 65537
    // would read as 1 in 16 bits.
    Case cases[] = {{"32-bit frame", Frame(20, 20, PixelFormat::Bgra32, 200)},
                    {"8-bit frame", Frame(20, 20, PixelFormat::Gray8, 200)},
                    {"one row", Frame(20, 1, PixelFormat::Bgr24, 200)},
                    {"one column", Frame(1, 20, PixelFormat::Bgr24, 200)},
                    {"wider than 16 bits", Frame(65537, 2, PixelFormat::Bgr24, 200)}};
    for (Case& c : cases) {
        Rig rig;
        bool fed = false;
        rig.detector.onFeedFrame = [&](Bitmap&) { fed = true; };
        rig.detector.setTolerance(10);
        Bitmap first = Frame(20, 20, PixelFormat::Bgr24, 100);
        // A valid frame first, so that the count is 400 and a motion period is running when the
        // frame under test arrives.
        ASSERT_TRUE(rig.detector.feedFrame(first));
        ASSERT_EQ(rig.detector.value, 400u);
        rig.events.clear();
        fed = false;
        const std::uint32_t before = rig.detector.value;
        EXPECT_FALSE(rig.detector.feedFrame(c.frame)) << c.what;
        EXPECT_FALSE(fed) << c.what;
        EXPECT_TRUE(rig.events.empty()) << c.what;
        // The count is compared for the two frames that differ in format alone; for the other
        // sizes the test leaves it open.
        if (c.frame.Width() == 20 && c.frame.Height() == 20) {
            EXPECT_EQ(rig.detector.value, before) << c.what << ": counters untouched";
        }
    }
}

TEST(MotionDetect, NewSizeResetsQuietlyAndComparesWithZeros) {
    Rig rig;
    Bitmap small = Frame(10, 10, PixelFormat::Bgr24, 50);
    rig.detector.setTolerance(10);
    rig.detector.feedFrame(small);
    ASSERT_TRUE(rig.detector.hasMotion);
    Bitmap wide = Frame(12, 10, PixelFormat::Bgr24, 0);
    // 36 bytes are 12 pixels of 3 bytes. Against zeros just these count; compared with the old
    // value 50, the 108 black pixels would count instead.
    std::fill_n(wide.ScanLine(0), 36, 40);  // only the top row differs from zero
    ASSERT_TRUE(rig.detector.feedFrame(wide));
    EXPECT_EQ(rig.detector.width(), 12);
    EXPECT_EQ(rig.detector.value, 12u);
    EXPECT_TRUE(rig.detector.hasMotion) << "a fresh period began on the new size";
    // Two begins with no end between them: the change of size drops the running period without
    // raising onMotionEnd.
    EXPECT_EQ(rig.events, (std::vector<std::string>{"begin@1000", "begin@1000"}));
}

// The motion period: frames every 100 ms; the scene moves until `motionUntil` and is
// quiet after it. The period must end on the first quiet frame after the later of
// begin + detectionSecs and the end of the movement.
TEST(MotionDetect, MotionPeriodLastsAtLeastDetectionSecs) {
    struct Case {
        const char* what;
        std::uint32_t start;
        int secs;
        std::uint32_t motionUntil;  // ms after start; frames at these times still move
        std::uint32_t endsAt;       // ms after start
    };
    // A period ends on a quiet frame more than detectionSecs after its begin. In the first case
    // the quiet frame at 3000 ms is still within the period and the one at 3100 ends it.
    const Case cases[] = {
        {"stops after 1 s", 1000, 3, 1000, 3100},
        {"goes on for 10 s", 1000, 3, 10000, 10100},
        {"stops exactly at the minimum", 1000, 3, 3000, 3100},
        {"five-second minimum", 1000, 5, 200, 5100},
        {"across the counter wrap", 0xFFFFFC00u, 3, 500, 3100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        // 0xFFFFFC00 is 1024 below 2^32, so in that case the clock passes zero between the frames
        // at 1000 and 1100 ms. Elapsed time has to survive the wrap, and the end is logged at 3100
        // - 1024 = 2076.
        rig.now = c.start;
        rig.detector.setDetectionSecs(c.secs);
        rig.detector.setTolerance(10);
        Bitmap frame = Frame(20, 20, PixelFormat::Bgr24, 0);
        rig.detector.initialize(frame);
        std::uint32_t endedAfter = 0;
        // Zero means not ended yet, which is clear because the frame at 0 must be in motion. 12000
        // ms leaves room for the longest case, 10100.
        for (std::uint32_t t = 0; t <= 12000 && endedAfter == 0; t += 100) {
            rig.now = c.start + t;
            if (t <= c.motionUntil) {
                // Adding 100 with wrap changes the stored byte by 100 or 156, both over the
                // threshold, so each of these frames moves.
                Change(frame, 400, 100);
            }
            ASSERT_TRUE(rig.detector.feedFrame(frame));
            if (t == 0) {
                ASSERT_TRUE(rig.detector.hasMotion);
            }
            if (!rig.detector.hasMotion) {
                endedAfter = t;
            }
        }
        EXPECT_EQ(endedAfter, c.endsAt);
        ASSERT_EQ(rig.events.size(), 2u);
        EXPECT_EQ(rig.events[0], "begin@" + std::to_string(c.start));
        EXPECT_EQ(rig.events[1], "end@" + std::to_string(c.start + c.endsAt));
    }
}

TEST(MotionDetect, ForceDetectStartsAFreshPeriodExceptWhileInitialising) {
    Rig rig;
    Bitmap frame = Frame(20, 20, PixelFormat::Bgr24, 0);
    rig.detector.initialize(frame);
    rig.detector.ForceDetect();
    rig.now = 2500;
    rig.detector.ForceDetect();  // again while in motion: a new period from 2500
    EXPECT_EQ(rig.events, (std::vector<std::string>{"begin@1000", "begin@2500"}));
    // 2500 ms after the second begin but 4000 after the first, so motion would be over by now if
    // the second call had not restarted the period.
    rig.now = 5000;
    rig.detector.feedFrame(frame);
    EXPECT_TRUE(rig.detector.hasMotion) << "3 s from the second begin not yet over";
    // 5501 - 2500 = 3001, one millisecond more than the minimum.
    rig.now = 5501;
    rig.detector.feedFrame(frame);
    EXPECT_FALSE(rig.detector.hasMotion);

    // A handler that forces detection in the middle of initialize starts nothing.
    rig.events.clear();
    rig.detector.onFeedFrame = [&](Bitmap&) { rig.detector.ForceDetect(); };
    // The changed picture gives initialize real differences to count, so the zero checked below
    // comes from its reset and not from a still scene.
    Change(frame, 400, 100);
    rig.detector.initialize(frame);
    EXPECT_TRUE(rig.events.empty());
    EXPECT_FALSE(rig.detector.hasMotion);
    EXPECT_EQ(rig.detector.value, 0u) << "reset after initialize";
}

// The owner's handlers may destroy the detector (a camera change handled while a
// snapshot waits); the detector must not touch itself afterwards.
TEST(MotionDetect, HandlersMayDestroyTheDetector) {
    enum class Where { Begin, End, FeedFrame, Initialize };
    for (Where where : {Where::Begin, Where::End, Where::FeedFrame, Where::Initialize}) {
        SCOPED_TRACE(static_cast<int>(where));
        std::uint32_t now = 0;
        // The clock reads now by reference; now is declared first and so outlives the detector.
        auto d = std::make_unique<TMotionDetect_bmp>([&] { return now; });
        d->setTolerance(10);
        Bitmap still = Frame(8, 8, PixelFormat::Bgr24, 0);
        Bitmap moved = Frame(8, 8, PixelFormat::Bgr24, 100);
        d->initialize(still);
        // Takes whatever arguments come, because the motion handlers get a detector pointer and
        // onFeedFrame a Bitmap.
        auto destroy = [&](auto&&...) { d.reset(); };
        switch (where) {
            case Where::Begin:
                d->onMotionBegin = destroy;
                // The result is true although the detector is gone, so it cannot depend on a
                // member read after the handler.
                EXPECT_TRUE(d->feedFrame(moved));
                break;
            case Where::End:
                d->onMotionEnd = destroy;
                ASSERT_TRUE(d->feedFrame(moved));
                // The first frame began motion at 0. At 5000, past the three-second minimum, the
                // same picture again is quiet and ends the period, which calls the handler.
                now = 5000;
                EXPECT_TRUE(d->feedFrame(moved));
                break;
            case Where::FeedFrame:
                d->onFeedFrame = destroy;
                EXPECT_TRUE(d->feedFrame(moved));
                break;
            case Where::Initialize:
                d->onFeedFrame = destroy;
                d->initialize(moved);
                break;
        }
        EXPECT_EQ(d, nullptr);
    }
}

TEST(MotionDetect, LightnessIsTheMeanByte) {
    struct Case {
        bool on;
        PixelFormat format;
        int w, h;
        std::uint8_t level;
        int lightness;
    };
    // With detection off the field stays 0. In the last case 17640000 bytes of 255 make
    // 4498200000, above 4294967296, so a 32-bit sum would give a wrong mean.
    const Case cases[] = {
        {true, PixelFormat::Bgr24, 13, 7, 100, 100},
        {true, PixelFormat::Bgra32, 13, 7, 201, 201},
        {true, PixelFormat::Gray8, 13, 7, 7, 7},
        {false, PixelFormat::Bgr24, 13, 7, 100, 0},
        // 2100 x 2100 x 4 bytes of 255 add up to more than 2^32.
        {true, PixelFormat::Bgra32, 2100, 2100, 255, 255},
    };
    for (const Case& c : cases) {
        TMotionDetect_bmp d;
        d.setDetectLightness(c.on);
        d.setPixelFormat(c.format);
        Bitmap frame = Frame(c.w, c.h, c.format, c.level);
        ASSERT_TRUE(d.feedFrame(frame));
        EXPECT_EQ(d.lightness, c.lightness) << c.w << "x" << c.h;
    }
    // Half the bytes 0 and half 255: the mean is 127 (division truncates).
    TMotionDetect_bmp d;
    Bitmap frame = Frame(10, 10, PixelFormat::Bgr24, 0);
    // Three calls, one per byte, turn the first 50 pixels white: 150 * 255 / 300 = 127.5, cut to
    // 127.
    Change(frame, 50, 255, 0);
    Change(frame, 50, 255, 1);
    Change(frame, 50, 255, 2);
    ASSERT_TRUE(d.feedFrame(frame));
    EXPECT_EQ(d.lightness, 127);
}

// Mask modes: the same three frames (a pixel that changes twice in a row, one that changes
// once, a small change below the threshold) painted in each mode.
TEST(MotionDetect, MaskModesPaintAsTheyShould) {
    struct Expect {
        int pixel;
        std::uint8_t b, g, r;
    };
    struct Case {
        TShowMask mode;
        std::vector<Expect> second, third;  // pixels after getImage on frames 2 and 3
    };
    // Frame 1 all (b, g, r) = (10, 20, 30). Frame 2: pixel 0 red +100, pixel 1 blue +5.
    // Frame 3: pixel 0 red +50 (second change in a row), pixel 2 green +60.
    const Case cases[] = {
        {TShowMask::smNone,
         {{0, 10, 20, 130}, {1, 15, 20, 30}},
         {{0, 10, 20, 180}, {2, 10, 80, 30}}},
        {TShowMask::smMotion,
         {{0, 0, 0, 230}, {1, 15, 20, 30}, {2, 10, 20, 30}},
         {{0, 0, 0, 230}, {2, 0, 0, 90}, {1, 10, 20, 30}}},
        {TShowMask::smMotionNew,
         {{0, 0, 0, 230}, {1, 15, 20, 30}},
         {{0, 10, 20, 180}, {2, 0, 0, 90}}},
        {TShowMask::smFullMask,
         {{0, 0, 0, 230}, {1, 0, 25, 0}, {2, 0, 20, 0}},
         {{0, 0, 0, 230}, {1, 0, 25, 0}, {2, 0, 0, 90}}},
    };
    // Painted red is old red plus difference: pixel 0 shows 130 + 100 and then 180 + 50, both 230.
    // smFullMask draws the quieter pixels in green the same way, 20 + 5 = 25. smMotionNew drops a
    // pixel on its second large change in a row, so pixel 0 keeps its plain 180 in frame 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode));
        TMotionDetect_bmp d;
        d.setShowMask(c.mode);
        Bitmap frame(3, 2, PixelFormat::Bgr24);
        for (int i = 0; i < 6; ++i) {
            std::uint8_t* p = PixelAt(frame, i);
            p[0] = 10;
            p[1] = 20;
            p[2] = 30;
        }
        d.initialize(frame);
        auto check = [&](const std::vector<Expect>& expects) {
            // Painted on a copy; otherwise the red of the mask would be in the next frame fed and
            // count as a change.
            Bitmap shown = frame;
            ASSERT_TRUE(d.getImage(shown, false));
            for (const Expect& e : expects) {
                const std::uint8_t* p = PixelAt(shown, e.pixel);
                EXPECT_EQ(p[0], e.b) << "pixel " << e.pixel << " blue";
                EXPECT_EQ(p[1], e.g) << "pixel " << e.pixel << " green";
                EXPECT_EQ(p[2], e.r) << "pixel " << e.pixel << " red";
            }
        };
        PixelAt(frame, 0)[2] += 100;
        PixelAt(frame, 1)[0] += 5;
        ASSERT_TRUE(d.feedFrame(frame));
        check(c.second);
        PixelAt(frame, 0)[2] += 50;
        // Back from 15 to 10, a change of 5 again, which stays below the threshold of 32.
        PixelAt(frame, 1)[0] -= 5;
        PixelAt(frame, 2)[1] += 60;
        ASSERT_TRUE(d.feedFrame(frame));
        check(c.third);
    }
}

TEST(MotionDetect, GetImageGivesTheDetectorsFormatAndSize) {
    TMotionDetect_bmp d;
    Bitmap none;
    EXPECT_FALSE(d.getImage(none, false)) << "nothing stored yet";

    d.setShowMask(TShowMask::smNone);
    Bitmap frame = Frame(6, 4, PixelFormat::Bgr24, 90);
    ASSERT_TRUE(d.feedFrame(frame));
    const Bitmap fed = frame;
    // With false the picture passed in is painted as it is; with true, further down, the stored
    // frame replaces it first.
    ASSERT_TRUE(d.getImage(frame, false));
    EXPECT_TRUE(frame == fed) << "smNone paints nothing";

    // Another size and format, so getImage has to remake it as 6 x 4 with 24 bits.
    Bitmap other = Frame(3, 3, PixelFormat::Gray8, 1);
    bool got = false;
    // Compared by address: the handler must get the caller's own bitmap and not a copy.
    d.onGetImage = [&](Bitmap& bmp) { got = &bmp == &other; };
    ASSERT_TRUE(d.getImage(other, true));
    EXPECT_TRUE(got);
    EXPECT_TRUE(other == fed) << "rePaint restores the stored frame";
}

// The widened comparison against a per-byte transcription, for every pixel size and
// mask mode over a run of random frames with a few still areas.
TEST(MotionDetect, CountsMaskAndPaintMatchAPerByteTranscription) {
    const TShowMask modes[] = {TShowMask::smNone, TShowMask::smFullMask, TShowMask::smMotion,
                               TShowMask::smMotionNew};
    for (SimdLevel level : testing_support::LevelsToTest()) {
        testing_support::ScopedSimdLevel scoped(level);
        for (PixelFormat f :
             {PixelFormat::Gray8, PixelFormat::Rgb16, PixelFormat::Bgr24, PixelFormat::Bgra32}) {
            for (TShowMask mode : modes) {
                SCOPED_TRACE(testing::Message()
                             << testing_support::Name(level) << ", " << BytesPerPixel(f) * 8
                             << "-bit mode " << static_cast<int>(mode));
                // 77 is not a multiple of 16 or 32, so steps of such a width leave pixels over at
                // the end of a row.
                const int w = 77, h = 11, res = BytesPerPixel(f);
                TMotionDetect_bmp d;
                d.setPixelFormat(f);
                d.setShowMask(mode);
                d.setSensivity(40);
                // The model's own state, kept over the four rounds: last stands for the stored
                // frame and starts at zero like it, and mask is kept because smMotionNew looks at
                // the previous value.
                std::vector<std::uint8_t> last(static_cast<std::size_t>(w * h * res), 0);
                std::vector<std::uint8_t> mask(static_cast<std::size_t>(w * h), 0);
                // The seed leaves out the level, so each level sees the same frames for a given
                // format and mode.
                std::mt19937 rng(static_cast<unsigned>(res * 10 + static_cast<int>(mode)));
                Bitmap frame(w, h, f);
                for (int round = 0; round < 4; ++round) {
                    for (int y = 0; y < h; ++y) {
                        for (int i = 0; i < w * res; ++i) {
                            // Keep a third of the bytes and nudge another third slightly;
                            // pixels 32-63 of odd rows stay still after the first frame.
                            std::uint8_t& b = frame.ScanLine(y)[i];
                            if (round > 0 && y % 2 == 1 && i / res >= 32 && i / res < 64) {
                                continue;
                            }
                            // Nudges of 0..49 lie on both sides of the sensitivity 40, so they
                            // test the comparison close to its threshold.
                            const unsigned pick = rng() % 3;
                            b = pick == 0
                                    ? b
                                    : static_cast<std::uint8_t>(pick == 1 ? b + rng() % 50 : rng());
                        }
                    }
                    std::uint32_t count = 0;
                    std::uint8_t maxDiff = 0;
                    std::uint64_t sum = 0;
                    for (int y = 0; y < h; ++y) {
                        for (int x = 0; x < w; ++x) {
                            // A pixel's difference is the largest of its bytes, not their sum:
                            // changes of 10, 45 and 3 make 45, and the pixel counts once.
                            int dd = 0;
                            for (int k = 0; k < res; ++k) {
                                const int now = frame.ScanLine(y)[x * res + k];
                                std::uint8_t& was =
                                    last[static_cast<std::size_t>((y * w + x) * res + k)];
                                dd = std::max(dd, std::abs(now - was));
                                was = static_cast<std::uint8_t>(now);
                                sum += static_cast<std::uint64_t>(now);
                            }
                            maxDiff =
                                std::max<std::uint8_t>(maxDiff, static_cast<std::uint8_t>(dd));
                            count += dd >= 40;
                            std::uint8_t& m = mask[static_cast<std::size_t>(y * w + x)];
                            // Two large changes in a row give zero, and that zero lets the next
                            // one show again: differences 60, 70, 80 leave 60, 0, 80.
                            if (mode == TShowMask::smMotionNew) {
                                m = static_cast<std::uint8_t>(dd >= 40 && m >= 40 ? 0 : dd);
                            } else if (mode != TShowMask::smNone) {
                                m = static_cast<std::uint8_t>(dd);
                            }
                        }
                    }
                    ASSERT_TRUE(d.feedFrame(frame));
                    EXPECT_EQ(d.value, count);
                    EXPECT_EQ(d.maxDiff, maxDiff);
                    EXPECT_EQ(d.lightness, sum / static_cast<std::uint64_t>(w * h * res));
                    // With smNone the model leaves its mask at zero, and the test claims nothing
                    // about the detector's.
                    if (mode != TShowMask::smNone) {
                        EXPECT_EQ(d.motionMask(), mask);
                    }
                    Bitmap painted = frame;
                    ASSERT_TRUE(d.getImage(painted, false));
                    // The condition on res skips the loop for 8 and 16 bits, which are checked as
                    // unpainted below.
                    for (int y = 0; y < h && res >= 3; ++y) {
                        for (int x = 0; x < w; ++x) {
                            const std::uint8_t* in = frame.ScanLine(y) + x * res;
                            const std::uint8_t* out = painted.ScanLine(y) + x * res;
                            const int m = mask[static_cast<std::size_t>(y * w + x)];
                            int b = in[0], g = in[1], r = in[2];
                            // Above 40 here but from 40 on in the count, so a difference of
                            // exactly 40 is counted and not drawn red.
                            if (mode != TShowMask::smNone && m > 40) {
                                r = std::min(r + m, 255);
                                g = b = 0;
                            } else if (mode == TShowMask::smFullMask) {
                                r = b = 0;
                                // A pixel with no change has m = 0 here and keeps its green alone.
                                g = std::min(g + m, 255);
                            }
                            ASSERT_EQ(out[0], b) << x << "," << y;
                            ASSERT_EQ(out[1], g) << x << "," << y;
                            ASSERT_EQ(out[2], r) << x << "," << y;
                            if (res == 4) {
                                ASSERT_EQ(out[3], in[3]);
                            }
                        }
                    }
                    if (res < 3) {
                        EXPECT_TRUE(painted == frame) << "no painting below 24 bits";
                    }
                }
            }
        }
    }
}

// Rows compared in bands on a helper thread give the figures, the mask and the stored
// frame of one pass, for every mask mode and pixel size, with bands of unequal height.
TEST(MotionDetect, BandsGiveTheResultsOfOnePass) {
    // Declared before the rigs, so it is destroyed after the detector that was given its address.
    BandPool pool(1);
    std::mt19937 random(7);
    for (const PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgra32}) {
        for (const TShowMask mode :
             {TShowMask::smNone, TShowMask::smMotion, TShowMask::smMotionNew}) {
            Rig plain;
            Rig banded;
            banded.detector.setBandPool(&pool);
            for (Rig* rig : {&plain, &banded}) {
                rig->detector.setPixelFormat(format);
                rig->detector.setShowMask(mode);
                rig->detector.setTolerance(10);
            }
            for (int frame = 0; frame < 3; ++frame) {
                Bitmap picture(173, 301, format);
                for (std::size_t i = 0; i < picture.ByteSize(); ++i) {
                    // The second frame uses the full byte range and its neighbours stay below 40,
                    // so large changes can come twice in a row, the case smMotionNew treats
                    // differently.
                    picture.Data()[i] =
                        static_cast<std::uint8_t>(random() % (frame == 1 ? 256 : 40));
                }
                // feedFrame takes a Bitmap it could change, so each detector gets its own picture
                // with the same bytes.
                Bitmap copy = picture;
                ASSERT_TRUE(plain.detector.feedFrame(picture));
                ASSERT_TRUE(banded.detector.feedFrame(copy));
                EXPECT_EQ(banded.detector.value, plain.detector.value);
                EXPECT_EQ(banded.detector.lightness, plain.detector.lightness);
                EXPECT_EQ(banded.detector.maxDiff, plain.detector.maxDiff);
                EXPECT_EQ(banded.detector.motionMask(), plain.detector.motionMask());
                // Both start empty: with true, getImage fills them from the stored frame, so their
                // equality also covers what the two detectors have stored.
                Bitmap a, b;
                plain.detector.getImage(a, true);
                banded.detector.getImage(b, true);
                EXPECT_EQ(a, b);
            }
            EXPECT_EQ(banded.events, plain.events);
            // Two empty lists would be equal as well, so this proves that motion did begin.
            EXPECT_FALSE(plain.events.empty());
        }
    }
}

}  // namespace
}  // namespace tl::imaging
