#include "camera/recording_clock.h"

#include <algorithm>
#include <cmath>

#include "camera/video_finishing.h"

namespace tl::camera {

std::string FrameRate::Text() const {
    if (denominator == 1) {
        return std::to_string(numerator);
    }
    return std::to_string(numerator) + "/" + std::to_string(denominator);
}

FrameRate RecordingFrameRate(int outputframerate, FrameRate nominal, double measured) {
    if (const int table = OutputFrameRateValue(outputframerate); table > 0) {
        return {static_cast<std::uint32_t>(table), 1};
    }
    if (nominal.Valid()) {
        return nominal;
    }
    if (std::isfinite(measured) && measured >= 0.5 && measured <= 1000.0) {
        return {static_cast<std::uint32_t>(std::lround(measured * 1000.0)), 1000};
    }
    return {30, 1};
}

// How far a picture may be from the moment of the next free place and still take it:
// up to 0.4 of a period early and 0.85 late. The window is wider than one period, so
// that a camera at the stream's rate whose pictures come a little early and late in turn
// (USB delivery) keeps one picture per place instead of leaving one place empty and
// having no place for the next picture. A picture more than 0.4 early is not wanted
// (a camera faster than the stream); one later than 0.85 skips places, which the picture
// before it fills (a camera slower than the stream).
constexpr long double kEarliest = 0.4L;
constexpr long double kLatest = 0.85L;

long double StreamClock::PeriodsSinceStart(MonotonicTime t) const {
    return static_cast<long double>(t - t0_) * rate_.numerator / rate_.denominator / 1e6L;
}

void StreamClock::StartAt(MonotonicTime t0) {
    started_ = true;
    t0_ = t0;
    next_ = 0;
}

std::int64_t StreamClock::Take(MonotonicTime captured) {
    if (!rate_.Valid()) {
        return -1;
    }
    if (!started_) {
        started_ = true;
        t0_ = captured;
        next_ = 1;
        return 0;
    }
    const long double x = PeriodsSinceStart(captured);
    const auto next = static_cast<long double>(next_);
    if (x < next - kEarliest) {
        // The picture on its way when the recording started (the frame path has some
        // latency) is the newest there is of that moment: it opens the stream.
        if (next_ == 0) {
            next_ = 1;
            return 0;
        }
        return -1;
    }
    const std::int64_t place =
        x < next + kLatest
            ? next_
            : std::max(next_, static_cast<std::int64_t>(std::floor(x - kLatest)) + 1);
    next_ = place + 1;
    return place;
}

std::int64_t StreamClock::PicturesUntil(MonotonicTime end) const {
    if (!started_) {
        return 0;
    }
    const long double x = PeriodsSinceStart(end);
    return std::max(next_, x > 0 ? static_cast<std::int64_t>(std::llround(x)) : 0);
}

}  // namespace tl::camera
