// The sound's time line: where each block of a capture stream goes in the file.
#include <algorithm>
#include <cmath>

#include "audio/sound_recorder.h"

namespace tl::audio {

namespace {

// Times further than this from the start (about 12 days) are taken as this far: a
// server's nonsense cannot make the frame arithmetic below overflow (2^40 us at the
// highest rate is far from the 64-bit limit, also when multiplied by 10^6).
constexpr SoundTime kFarthest = SoundTime{1} << 40;

// num / den rounded to the nearest integer, halves up, for den > 0 and any sign of num.
std::int64_t RoundedDivide(std::int64_t num, std::int64_t den) {
    const std::int64_t twice = 2 * num + den;
    const std::int64_t q = twice / (2 * den);
    return (twice % (2 * den) != 0 && twice < 0) ? q - 1 : q;
}

}  // namespace

SoundTimeline::SoundTimeline(SoundTime start, int rate, SoundTime toleranceUs)
    : start_(start),
      rate_(std::max(rate, 1)),
      tolerance_(std::max<SoundTime>(toleranceUs, 0)),
      outputRate_(rate_) {}

std::int64_t SoundTimeline::FramesUntil(SoundTime end) const {
    const SoundTime since = std::clamp(end - start_, SoundTime{0}, kFarthest);
    return RoundedDivide(since * rate_, 1000000);
}

std::int64_t SoundTimeline::ToleranceFrames() const {
    return RoundedDivide(tolerance_ * rate_, 1000000);
}

SoundTimeline::Placement SoundTimeline::Place(SoundTime captured, std::int64_t frames) {
    Placement placement;
    frames = std::max<std::int64_t>(frames, 0);
    if (captured == 0 && !placed_ && untimedLeftOut_ + frames <= rate_ / 2) {
        // Its place is not known (a server's first blocks may come before its first timing
        // report): by count it would sit at the start, and the first block with a time
        // would find the count off and put silence between them. Left out, as far as half
        // a second of them; a source that never tells is placed by count from then on.
        untimedLeftOut_ += frames;
        placement.skip = frames;
        return placement;
    }
    if (captured != 0) {
        // The frame the block's first frame belongs at, and how far the count is from it.
        const SoundTime since = std::clamp(captured - start_, -kFarthest, kFarthest);
        const std::int64_t due = RoundedDivide(since * rate_, 1000000);
        const std::int64_t off = due - position_;
        // The first block is placed exactly; later ones go by count until the count and
        // the clock part by more than the tolerance (compared in microseconds times rate,
        // so that no rounding of the tolerance to frames creeps in).
        const std::int64_t offTimesMillion = (off < 0 ? -off : off) * 1000000;
        if (!placed_ || offTimesMillion > tolerance_ * rate_) {
            if (off > 0) {
                placement.silenceBefore = off;
            } else {
                // A block wholly before its place is left out; the next one is measured
                // again, so the count catches up over as many blocks as it takes.
                placement.skip = std::min(-off, frames);
            }
            offFiltered_ = 0;
        } else {
            // Drift: the count falls behind the clock (or runs ahead) a little with every
            // block. The lead, smoothed over some 16 blocks against the capture times'
            // jitter, asks for as many more frames a second as close it in kCatchUp
            // seconds: a clock off by 300 ppm is followed with 0.6 ms of lag.
            constexpr double kSmoothing = 1.0 / 16;
            constexpr double kCatchUp = 2.0;
            offFiltered_ += (static_cast<double>(off) - offFiltered_) * kSmoothing;
            outputRate_ = rate_ + static_cast<int>(std::lround(offFiltered_ / kCatchUp));
        }
    }
    placement.outputRate = outputRate_;
    const std::int64_t kept = frames - placement.skip;
    position_ += placement.silenceBefore + kept;
    if (placement.silenceBefore > 0 || kept > 0) {
        placed_ = true;
    }
    return placement;
}

}  // namespace tl::audio
