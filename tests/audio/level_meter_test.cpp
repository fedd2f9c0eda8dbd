#include "audio/level_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tl::audio {
namespace {

// Decibels of full scale: speech well below full scale still shows, and what is not a
// level shows nothing.
TEST(LevelMeterTest, ShowsDecibelsOfFullScaleFromSixtyBelow) {
    struct Case {
        float peak;
        int position;
    };
    const Case cases[] = {
        {0.0F, 0},          {0.001F, 0},  // -60 dB
        {0.0316F, 50},                    // -30 dB
        {0.5F, 90},                       // -6 dB, the simulated microphone's click
        {1.0F, 100},                      //
        {2.0F, 100},                      // over full scale: full
        {-1.0F, 0},                       // no level
        {std::nanf(""), 0},               //
        {0.0000001F, 0},                  // below the floor
    };
    for (const Case& c : cases) {
        LevelMeter meter(0.1);
        EXPECT_EQ(meter.Next(c.peak), c.position) << c.peak;
    }
}

// A short sound rises at once and falls back at 20 dB a second: a click of 10 ms every
// 6 s stays in sight for three seconds instead of one tick of the meter.
TEST(LevelMeterTest, RisesAtOnceAndFallsBackSlowly) {
    LevelMeter meter(0.1);
    EXPECT_EQ(meter.Next(1.0F), 100);
    EXPECT_EQ(meter.Next(0.0F), 97);  // 2 dB of 60
    EXPECT_EQ(meter.Next(0.0F), 93);
    EXPECT_EQ(meter.Next(0.5F), 90);  // a lower sound: the fall goes on until it
    EXPECT_EQ(meter.Next(0.5F), 90);  // and holds there
    for (int tick = 0; tick < 27; ++tick) {
        meter.Next(0.0F);
    }
    EXPECT_EQ(meter.Next(0.0F), 0);
    EXPECT_EQ(meter.Next(1.0F), 100);
}

}  // namespace
}  // namespace tl::audio
