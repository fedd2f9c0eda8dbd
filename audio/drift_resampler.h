#pragma once

// Follows a microphone whose clock runs off the system's: its sound is resampled by a
// small ratio that changes as the drift shows, so that the recording keeps time without a
// jump anywhere (libspeexdsp's resampler, as the sound servers use for the same job).
// Until a ratio other than 1 is asked for, the sound comes out as it went in, delayed as
// the filter delays it: a clock that keeps time costs the sound nothing, and the change to
// the filter's output when one drifts is seamless.

#include <cstdint>
#include <memory>
#include <vector>

namespace tl::audio {

class DriftResampler {
  public:
    // Sound of `channels` channels at `rate` Hz, given out at the same rate until told
    // otherwise. Throws std::bad_alloc when the resampler cannot be had.
    DriftResampler(int rate, int channels);
    ~DriftResampler();
    DriftResampler(const DriftResampler&) = delete;
    DriftResampler& operator=(const DriftResampler&) = delete;

    // The sound that follows comes out at `outputRate` Hz for each `rate` Hz that goes
    // in: a few Hz more to catch up with a microphone whose clock runs fast, fewer for
    // one that runs slow.
    void SetOutputRate(int outputRate);
    // Resamples `frames` frames of interleaved samples and appends what comes out to
    // `out`; the frames the filter needs after them come out with the next call.
    void Process(const std::int16_t* samples, std::int64_t frames, std::vector<std::int16_t>& out);
    // How many frames given are still inside (the filter's delay).
    std::int64_t Held() const { return held_; }
    // Gives out what it holds (the end, or a gap: silence goes straight to the file) and
    // starts afresh.
    void Flush(std::vector<std::int16_t>& out);

  private:
    void Filter(const std::int16_t* samples, std::int64_t frames, std::vector<std::int16_t>& out);

    struct State;
    std::unique_ptr<State> state_;
    int rate_;
    int channels_;
    int outputRate_;
    bool asItIs_ = true;  // no other ratio asked for since the start (or the last flush)
    std::int64_t held_ = 0;
};

}  // namespace tl::audio
