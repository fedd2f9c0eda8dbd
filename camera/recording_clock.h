#pragma once

#include <cstdint>
#include <string>

namespace tl::camera {

// Microseconds on the monotonic clock, the clock V4L2 stamps its buffers with.
using MonotonicTime = std::int64_t;

// Frames per second as a fraction, as V4L2 and ffmpeg give rates: 30000/1001 is NTSC's
// 29.97, which no decimal number holds exactly.
struct FrameRate {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 1;

    bool Valid() const { return numerator > 0 && denominator > 0; }
    double Value() const { return Valid() ? double(numerator) / denominator : 0.0; }
    // "30" or "30000/1001", as ffmpeg reads a rate.
    std::string Text() const;
    bool operator==(const FrameRate&) const = default;
};

// The rate a recording's stream is laid out at: the table rate of "1 fps" .. "60 fps",
// or for "Same as input" (0) the rate the camera's format is set to (its frame
// interval). A camera that reports no interval gets its measured rate (in thousandths of
// a frame per second), and one that has not been measured yet 30.
FrameRate RecordingFrameRate(int outputframerate, FrameRate nominal, double measured);

// Places the pictures of one recording on a constant-rate time line: picture k of the
// stream shows the moment t0 + k / R, t0 being the capture time of the first picture.
// Each place holds one picture captured within a period of its moment (from 0.4 of a
// period before it to 0.85 after); a picture for which no place is left is not wanted.
// Places the camera left empty (a camera slowed down by a long exposure, a picture lost
// on the way) are the writer's to fill with the picture before.
class StreamClock {
  public:
    explicit StreamClock(FrameRate rate) : rate_(rate) {}

    // The recording starts at `t0`: the stream begins at that moment, and its first
    // picture stands in for the moments before it came. Without a start, the first
    // picture's capture time is t0.
    void StartAt(MonotonicTime t0);

    // The stream position for a picture captured at `captured`, or -1 when it is not
    // wanted: its period is taken, or it was captured before the recording started and
    // a picture opens the stream already.
    std::int64_t Take(MonotonicTime captured);

    // How many pictures the stream holds when it ends at `end`: its duration then is
    // end - t0. Never fewer than the positions handed out so far; 0 before the first.
    std::int64_t PicturesUntil(MonotonicTime end) const;

    bool Started() const { return started_; }
    FrameRate Rate() const { return rate_; }

  private:
    // The periods from t0 to `t`.
    long double PeriodsSinceStart(MonotonicTime t) const;

    FrameRate rate_;
    bool started_ = false;
    MonotonicTime t0_ = 0;
    std::int64_t next_ = 0;  // the first position not handed out yet
};

}  // namespace tl::camera
