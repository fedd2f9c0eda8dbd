#pragma once

#include <atomic>
#include <cstdint>

namespace tl::capture {

// The frame rate of a stream, measured over every 30 received samples (dropped ones
// count too). Samples are counted on the streaming thread while the GUI thread reads
// the rate, hence the atomics.
class FrameRateMeter {
  public:
    static constexpr int kSamplesPerMeasurement = 30;

    // Only while no stream runs.
    void Reset();
    // One received sample at millisecond tick `now`.
    void Sample(std::uint32_t now);
    void ClearRate() { fFPS.store(0.0); }

    int Frames() const { return fFrameCnt.load(); }
    double FramesPerSecond() const { return fFPS.load(); }

  private:
    std::atomic<int> fFrameCnt{0};
    std::atomic<std::uint32_t> f30FrameTick{0};  // tick at the last 30-sample mark; 0 = none
    std::atomic<double> fFPS{0.0};
};

// The idle gate: the GUI thread was idle within the last second of `now`. Ticks are
// compared as a signed distance modulo 2^32, so the 49.7-day wrap of the counter and
// an idle tick stored a moment after `now` was read both count as recent.
bool GuiIdleWithinASecond(std::uint32_t now, std::uint32_t idleTick);

}  // namespace tl::capture
