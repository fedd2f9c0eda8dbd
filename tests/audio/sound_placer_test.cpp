// A microphone whose clock runs off the system's, an hour long: the placer follows it by
// resampling, so the sound keeps time to the end without a stretch of silence put in or of
// sound left out anywhere.
#include "audio/sound_placer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <numbers>
#include <vector>

namespace tl::audio {
namespace {

// Counts the frames and notes where each click starts: the first loud sample after half a
// second of quiet.
class ClickCounter final : public SoundSink {
  public:
    explicit ClickCounter(int rate) : rate_(rate), quietFor_(rate) {}
    void Write(const std::int16_t* samples, std::int64_t frames) override {
        for (std::int64_t i = 0; i < frames; ++i) {
            if (std::abs(samples[i]) > 4000) {
                if (quietFor_ >= rate_ / 2) {
                    onsets.push_back(frames_ + i);
                }
                quietFor_ = 0;
            } else {
                ++quietFor_;
            }
        }
        frames_ += frames;
    }
    void WriteSilence(std::int64_t frames) override {
        frames_ += frames;
        quietFor_ += frames;
    }
    void Truncate(std::int64_t frames) override { frames_ = std::min(frames_, frames); }
    std::int64_t Frames() const override { return frames_; }

    std::vector<std::int64_t> onsets;

  private:
    int rate_;
    std::int64_t frames_ = 0;
    std::int64_t quietFor_;
};

TEST(SoundPlacerTest, AnHourOfAMicrophoneOffBy300PpmKeepsTimeWithoutAJump) {
    constexpr int kRate = 16000;
    constexpr std::int64_t kBlock = kRate / 50;  // 20 ms, as the sound server hands them
    constexpr SoundTime kStart = 1000000000;
    constexpr double kSeconds = 3600;
    for (const double ppm : {300.0, -300.0}) {
        SCOPED_TRACE(ppm);
        // The microphone's frames come at its own rate, stamped with the system's time;
        // it clicks every 6 s of the system's time, as the simulated scene does.
        const double trueRate = kRate * (1 + ppm * 1e-6);
        ClickCounter sink(kRate);
        SoundPlacer placer(kStart, {kRate, 1}, sink);
        std::vector<std::int16_t> block(kBlock);
        const auto blocks = static_cast<std::int64_t>(kSeconds * trueRate) / kBlock;
        for (std::int64_t k = 0; k < blocks; ++k) {
            for (std::int64_t i = 0; i < kBlock; ++i) {
                const double t = static_cast<double>(k * kBlock + i) / trueRate;
                const double sinceClick = std::fmod(t, 6.0);
                block[static_cast<std::size_t>(i)] =
                    sinceClick < 0.01
                        ? static_cast<std::int16_t>(std::lround(
                              16384 * std::sin(2 * std::numbers::pi * 1000 * sinceClick)))
                        : std::int16_t{0};
            }
            const auto captured = kStart + static_cast<SoundTime>(std::llround(
                                               static_cast<double>(k * kBlock) * 1e6 / trueRate));
            placer.Place(captured, kBlock, block.data());
        }
        placer.End(kStart + static_cast<SoundTime>(kSeconds * 1e6));

        EXPECT_EQ(sink.Frames(), static_cast<std::int64_t>(kSeconds * kRate));
        // At the end the last block's frames may be a part of a block short or long.
        EXPECT_LE(placer.FramesTrimmed(), kBlock);
        EXPECT_LE(placer.SilenceFilled(), kBlock);
        for (const SoundGap& gap : placer.Gaps()) {
            EXPECT_GE(gap.from, static_cast<std::int64_t>(kSeconds * kRate) - kBlock)
                << "silence put in at " << static_cast<double>(gap.from) / kRate << " s";
        }
        ASSERT_EQ(sink.onsets.size(), static_cast<std::size_t>(kSeconds / 6));
        double worst = 0;
        for (std::size_t n = 0; n < sink.onsets.size(); ++n) {
            const double offset =
                static_cast<double>(sink.onsets[n]) / kRate - 6.0 * static_cast<double>(n);
            worst = std::max(worst, std::abs(offset));
            ASSERT_LE(std::abs(offset), 0.002) << "click " << n;
        }
        std::cout << ppm << " ppm: every click within " << worst * 1000 << " ms\n";
    }
}

}  // namespace
}  // namespace tl::audio
