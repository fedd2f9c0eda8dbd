/*
 * Turns each tick's peak into a meter position, keeping the last shown decibels between calls so
 * that falls are gradual.
 */
#include "audio/level_meter.h"

#include <algorithm>
#include <cmath>

namespace tl::audio {

namespace {

constexpr double kFloorDb = -60.0;
constexpr double kFallDbPerSecond = 20.0;

}  // namespace

LevelMeter::LevelMeter(double tickSeconds)
    : fallPerTick_(kFallDbPerSecond * std::max(tickSeconds, 0.0)), shownDb_(kFloorDb) {}

int LevelMeter::Next(float peak) {
    // An infinite peak counts as silence, not as full scale.
    const double level =
        std::isfinite(peak) ? std::clamp(static_cast<double>(peak), 0.0, 1.0) : 0.0;
    const double db = level > 0.0 ? std::max(20.0 * std::log10(level), kFloorDb) : kFloorDb;
    shownDb_ = std::max(db, shownDb_ - fallPerTick_);
    // A new peak of 0.1 is -20 dB: 40 / 60 * 100 rounds to 67.
    return static_cast<int>(std::lround((shownDb_ - kFloorDb) / -kFloorDb * 100.0));
}

}  // namespace tl::audio
