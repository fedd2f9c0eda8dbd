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
    constexpr std::int64_t kBlock = kRate / 25;  // 40 ms, as the sound server hands them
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

// Sound captured up to the end came, but the place of its last frame can lie a few
// milliseconds short of the end: within the time line's tolerance (20 ms) that is padding;
// beyond it, sound that did not come, and said.
TEST(SoundPlacerTest, AShortEndIsPaddingWithinTheToleranceAndAGapBeyondIt) {
    constexpr int kRate = 16000;
    constexpr std::int64_t kBlock = kRate / 25;
    constexpr SoundTime kStart = 1000000000;
    struct Case {
        SoundTime shortBy;  // us between the last frame's place and the end
        bool gap;
    };
    for (const Case c : {Case{5000, false}, Case{19000, false}, Case{100000, true}}) {
        SCOPED_TRACE(c.shortBy);
        ClickCounter sink(kRate);
        SoundPlacer placer(kStart, {kRate, 1}, sink);
        const std::vector<std::int16_t> block(kBlock, 1000);
        for (std::int64_t k = 0; k < 25; ++k) {
            placer.Place(kStart + k * kBlock * 1000000 / kRate, kBlock, block.data());
        }
        placer.End(kStart + 1000000 + c.shortBy);
        const std::int64_t missing = c.shortBy * kRate / 1000000;
        EXPECT_EQ(sink.Frames(), kRate + missing);
        EXPECT_EQ(placer.Gaps().size(), c.gap ? 1u : 0u);
        EXPECT_EQ(placer.SilenceFilled(), c.gap ? missing : 0);
    }
}

// A stream's first time comes from the server's first timing report and is often off by
// a part of a block: the first block goes where the second one's time says, so that no
// hole follows it and nothing of the second is left out.
TEST(SoundPlacerTest, AFirstTimeOffByAPartOfABlockLeavesNoHoleAfterIt) {
    constexpr int kRate = 16000;
    constexpr std::int64_t kBlock = kRate / 25;
    constexpr SoundTime kStart = 1000000000;
    constexpr SoundTime kOpened = kStart + 100000;  // the first sound, 100 ms in
    for (const SoundTime off : {SoundTime{-30000}, SoundTime{-19000}, SoundTime{25000}}) {
        SCOPED_TRACE(off);
        ClickCounter sink(kRate);
        SoundPlacer placer(kStart, {kRate, 1}, sink);
        const std::vector<std::int16_t> block(kBlock, 1000);
        for (std::int64_t k = 0; k < 25; ++k) {
            const SoundTime captured = kOpened + k * kBlock * 1000000 / kRate;
            placer.Place(k == 0 ? captured + off : captured, kBlock, block.data());
        }
        placer.End(kOpened + 1000000);
        ASSERT_EQ(placer.Gaps().size(), 1u);
        EXPECT_EQ(placer.Gaps()[0].from, 0);
        EXPECT_EQ(placer.Gaps()[0].frames, kRate / 10);
        EXPECT_EQ(placer.FramesTrimmed(), 0);
        EXPECT_EQ(sink.Frames(), kRate * 11 / 10);
    }
}

}  // namespace
}  // namespace tl::audio
