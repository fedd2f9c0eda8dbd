/*
 * Checks a meter that derives frames per second from the ticks handed to Sample, and a gate that
 * opens when two ticks lie close together. Both work on 32-bit millisecond ticks that wrap around,
 * so the tables include starts just below the wrap.
 */
#include "capture/frame_timing.h"

#include <gtest/gtest.h>

namespace tl::capture {
namespace {

TEST(FrameRate, MeasuredOverEveryThirtySamples) {
    // Samples 30, 60 and 90 are marks, and a rate needs two of them: 59 samples give 0, while
    // sample 60 comes 30 * 33 = 990 ms after sample 30. Equal ticks at both marks must give 0, not
    // a division by zero.
    const struct {
        const char* what;
        std::uint32_t start;  // tick of the first sample
        std::uint32_t step;   // ticks between samples
        int samples;
        double fps;
    } cases[] = {
        {"no rate before the second mark", 1000, 33, 59, 0.0},
        {"30 samples in 990 ms", 1000, 33, 60, 30000.0 / 990.0},
        {"the latest measurement counts", 1000, 10, 90, 100.0},
        {"across the wrap of the tick counter", 0xFFFFFF00u, 20, 60, 50.0},
        {"a clock that stands still gives no rate", 5000, 0, 90, 0.0},
    };
    for (const auto& c : cases) {
        FrameRateMeter meter;
        std::uint32_t now = c.start;
        for (int i = 0; i < c.samples; ++i) {
            meter.Sample(now);
            now += c.step;
        }
        EXPECT_DOUBLE_EQ(meter.FramesPerSecond(), c.fps) << c.what;
        EXPECT_EQ(meter.Frames(), c.samples) << c.what;
    }
}

TEST(FrameRate, ResetStartsOver) {
    FrameRateMeter meter;
    for (std::uint32_t i = 0; i < 60; ++i) {
        meter.Sample(100 + i * 10);
    }
    ASSERT_GT(meter.FramesPerSecond(), 0.0);
    // Sample 60 left a mark at tick 690; if it survived the reset, the 30 samples below would
    // produce a rate.
    meter.Reset();
    EXPECT_EQ(meter.Frames(), 0);
    EXPECT_EQ(meter.FramesPerSecond(), 0.0);
    // After a reset the first mark again has no earlier tick to measure from.
    for (std::uint32_t i = 0; i < 30; ++i) {
        meter.Sample(100000 + i);
    }
    EXPECT_EQ(meter.FramesPerSecond(), 0.0);
}

TEST(IdleGate, WithinOneSecondEitherWay) {
    // The limit is inclusive on both sides: a distance of 1000 opens the gate, 1001 does not.
    const struct {
        std::uint32_t now, idle;
        bool open;
    } cases[] = {
        {5000, 5000, true},         {6000, 5000, true},  {6001, 5000, false},
        {4000, 5000, true},         {3999, 5000, false},  // idle stored after `now` was read
        {100, 0xFFFFFF00u, true},                         // 356 ms across the wrap
        {2000, 0xFFFFFF00u, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GuiIdleWithinASecond(c.now, c.idle), c.open) << c.now << " " << c.idle;
    }
}

}  // namespace
}  // namespace tl::capture
