#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "audio/sound_recorder.h"

namespace tl::audio {
namespace {

constexpr SoundTime kStart = 5000000000;  // some moment well after boot
constexpr int kRate = 48000;
constexpr SoundTime kTolerance = 20000;

struct Step {
    std::optional<SoundTime> captured;  // after the start; nothing: the server cannot say
    std::int64_t frames;
    std::int64_t silence;  // expected placement
    std::int64_t skip;
};

TEST(SoundTimelineTest, PlacesBlocksByCountAndMendsWhatTheClockSaysIsOff) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"sound starting after the picture: leading silence, then by count",
         {{5000, 480, 240, 0}, {15000, 480, 0, 0}, {25000, 480, 0, 0}}},
        {"sound starting before the picture: its early part left out",
         {{-2000, 480, 0, 96}, {8000, 480, 0, 0}}},
        {"a first block wholly before the start: the next one is placed exactly again",
         {{-15000, 480, 0, 480}, {-5000, 480, 0, 240}, {5000, 480, 0, 0}}},
        {"the first block's time rounded to the nearest frame",
         {{11, 480, 1, 0}, {10011, 480, 0, 0}}},
        {"a gap of 40 ms in the capture: filled with silence",
         {{0, 480, 0, 0}, {10000, 480, 0, 0}, {60000, 480, 1920, 0}, {70000, 480, 0, 0}}},
        {"an overrun lost three blocks: filled, what follows by count again",
         {{0, 480, 0, 0}, {40000, 480, 1440, 0}, {50000, 480, 0, 0}}},
        {"jitter within the tolerance: left alone",
         {{0, 480, 0, 0}, {10000 + 15000, 480, 0, 0}, {20000 - 15000, 480, 0, 0}}},
        {"a server's clock jumping back 30 ms: left out until within the tolerance",
         {{0, 480, 0, 0},
          {10000, 480, 0, 0},
          {-10000, 480, 0, 480},
          {0, 480, 0, 0},
          {10000, 480, 0, 0}}},
        {"a partial overlap: part of the block left out",
         {{0, 480, 0, 0}, {10000 - 25000, 1440, 0, 1200}, {20000, 480, 0, 0}}},
        {"capture times unknown at first: left out, the first with one placed exactly",
         {{std::nullopt, 480, 0, 480},
          {std::nullopt, 480, 0, 480},
          {100000, 480, 4800, 0},
          {std::nullopt, 480, 0, 0}}},
        {"capture times never known: half a second left out, then by count from the start",
         {{std::nullopt, 24000, 0, 24000},
          {std::nullopt, 480, 0, 0},
          {std::nullopt, 480, 0, 0},
          {100000, 480, 3840, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoundTimeline timeline(kStart, kRate, kTolerance);
        std::int64_t position = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const SoundTimeline::Placement placed =
                timeline.Place(step.captured ? kStart + *step.captured : 0, step.frames);
            EXPECT_EQ(placed.silenceBefore, step.silence) << "block " << i;
            EXPECT_EQ(placed.skip, step.skip) << "block " << i;
            position += placed.silenceBefore + step.frames - placed.skip;
            EXPECT_EQ(timeline.Position(), position) << "block " << i;
        }
    }
}

TEST(SoundTimelineTest, FramesUntilTheEndRoundToTheNearestFrame) {
    const SoundTimeline at48k(kStart, 48000);
    EXPECT_EQ(at48k.FramesUntil(kStart - 5000000), 0);
    EXPECT_EQ(at48k.FramesUntil(kStart + 10), 0);  // 0.48 frames
    EXPECT_EQ(at48k.FramesUntil(kStart + 11), 1);  // 0.528 frames
    EXPECT_EQ(at48k.FramesUntil(kStart + 1000000), 48000);
    const SoundTimeline at44k(kStart, 44100);
    EXPECT_EQ(at44k.FramesUntil(kStart + 1000), 44);  // 44.1
    // Ten hours: integer arithmetic, no drift.
    EXPECT_EQ(at44k.FramesUntil(kStart + SoundTime{36000} * 1000000), SoundTime{36000} * 44100);
}

// Ten minutes of 10 ms blocks from a device whose sample clock runs 0.1 % fast or slow
// against the monotonic clock (its blocks' capture times say so): counting alone would
// be 600 ms off at the end; the time line keeps every block within the tolerance of its
// capture time, and the file as long as the time that passed.
TEST(SoundTimelineTest, DeviceClockRunningOffByATenthOfAPercentStaysInSync) {
    for (const double speed : {1.001, 0.999}) {
        SCOPED_TRACE(speed);
        SoundTimeline timeline(kStart, kRate, kTolerance);
        const int blocks = 10 * 60 * 100;
        std::int64_t corrections = 0;
        SoundTime captured = kStart;
        for (int k = 0; k < blocks; ++k) {
            // 480 frames take 10 ms / speed on the monotonic clock.
            captured = kStart + static_cast<SoundTime>(k * 10000.0 / speed);
            const SoundTimeline::Placement placed = timeline.Place(captured, 480);
            corrections += placed.silenceBefore + placed.skip;
            const std::int64_t first = timeline.Position() - 480;  // where its frame 0 fell
            const std::int64_t due = (captured - kStart) * kRate / 1000000;
            ASSERT_LE(std::llabs(first - due), kTolerance * kRate / 1000000 + 1) << "block " << k;
        }
        const std::int64_t end =
            timeline.FramesUntil(captured + static_cast<SoundTime>(10000.0 / speed));
        EXPECT_LE(std::llabs(timeline.Position() - end), kTolerance * kRate / 1000000 + 1);
        // Mended in a few steps of about the tolerance, not block by block.
        EXPECT_NEAR(static_cast<double>(corrections), 0.6 * kRate, 0.05 * kRate);
    }
}

}  // namespace
}  // namespace tl::audio
