#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/simulated_microphone.h"
#include "audio/sound_recorder.h"
#include "audio/wav_file.h"
#include "support/temp_dir.h"
#include "support/wait_scale.h"

namespace tl::audio {
namespace {

using namespace std::chrono_literals;
using tl::testing::TempDir;

constexpr int kRate = 48000;
constexpr std::int64_t kMs = kRate / 1000;  // frames per millisecond

void SleepUntil(SoundTime when) {
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::microseconds(when)));
}

std::int64_t FramesBetween(SoundTime from, SoundTime to) {
    return SoundTimeline(from, kRate).FramesUntil(to);
}

// The file's header as read back, and its samples.
struct Recorded {
    WavInfo info;
    std::vector<std::int16_t> samples;
};

Recorded ReadRecording(const std::string& path) {
    Recorded recorded;
    EXPECT_TRUE(ReadWavInfo(path, recorded.info)) << path;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size()),
              recorded.info.dataOffset + recorded.info.frames * recorded.info.format.channels * 2);
    for (std::size_t at = static_cast<std::size_t>(recorded.info.dataOffset); at + 1 < bytes.size();
         at += 2) {
        recorded.samples.push_back(static_cast<std::int16_t>(
            static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8));
    }
    return recorded;
}

// Where each click starts: the first sample above a threshold after 100 ms of quiet.
std::vector<std::int64_t> Clicks(const std::vector<std::int16_t>& samples) {
    std::vector<std::int64_t> clicks;
    std::int64_t lastLoud = -1000000;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > 1000) {
            const auto at = static_cast<std::int64_t>(i);
            if (at - lastLoud > 100 * kMs) {
                clicks.push_back(at);
            }
            lastLoud = at;
        }
    }
    return clicks;
}

// The simulated microphone with a scene that clicks at origin + k * 6 s.
struct Microphone {
    std::atomic<SoundTime> origin{0};
    SimulatedSoundServer server{nullptr, [this] {
                                    SimulatedMicrophoneSetup setup;
                                    setup.sceneOrigin = [this] { return origin.load(); };
                                    return setup;
                                }()};
};

TEST(SoundRecorderTest, ClicksLandAtTheirCaptureTimesAndTheFileEndsAtStop) {
    TempDir dir;
    Microphone mic;
    const SoundTime start = SoundNow();
    // The scene's square starts to move 0.7 s into the recording.
    mic.origin = start + 700000 - 6000000;
    SoundRecorder recorder(mic.server, "", dir / "output_1.wav", start);
    float loudest = 0;
    while (SoundNow() < start + 1500000) {
        std::this_thread::sleep_for(50ms);
        loudest = std::max(loudest, recorder.TakePeak());
    }
    EXPECT_EQ(recorder.Problem(), "");
    const SoundTime end = start + 1500000;
    const SoundReport report = recorder.Stop(end);

    EXPECT_EQ(report.path, dir / "output_1.wav");
    EXPECT_EQ(report.format.rate, kRate);
    EXPECT_EQ(report.format.channels, 1);
    EXPECT_EQ(report.problem, "");
    EXPECT_EQ(report.error, 0);
    EXPECT_EQ(report.overruns, 0);
    EXPECT_NEAR(loudest, 0.5, 0.01);
    const Recorded recorded = ReadRecording(report.path);
    EXPECT_EQ(recorded.info.frames, FramesBetween(start, end));
    EXPECT_EQ(report.frames, recorded.info.frames);
    const std::vector<std::int64_t> clicks = Clicks(recorded.samples);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_NEAR(clicks[0], FramesBetween(start, start + 700000), kMs);
}

TEST(SoundRecorderTest, UnpluggedMicrophoneLeavesSilenceUpToTheEnd) {
    TempDir dir;
    Microphone mic;
    const SoundTime start = SoundNow();
    mic.origin = start + 300000;
    SoundRecorder recorder(mic.server, "tarnlight.simulated-microphone", dir / "output_2.wav",
                           start);
    SleepUntil(start + 600000);
    mic.server.Unplug();
    const SoundTime unplugged = SoundNow();
    tl::testing::PollUntil([&] { return !recorder.Problem().empty(); }, 2s, 10ms);
    EXPECT_EQ(recorder.Problem(), "The microphone was unplugged");
    SleepUntil(start + 1200000);
    const SoundTime end = start + 1200000;
    const SoundReport report = recorder.Stop(end);

    EXPECT_EQ(report.problem, "The microphone was unplugged");
    const Recorded recorded = ReadRecording(report.path);
    EXPECT_EQ(recorded.info.frames, FramesBetween(start, end));
    const std::vector<std::int64_t> clicks = Clicks(recorded.samples);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_NEAR(clicks[0], FramesBetween(start, start + 300000), kMs);
    // After the unplug only silence, put in for the time it was missing.
    const std::int64_t gone = FramesBetween(start, unplugged);
    EXPECT_GE(report.silenceFilled, FramesBetween(unplugged, end) - 10 * kMs);
    for (std::size_t i = static_cast<std::size_t>(gone); i < recorded.samples.size(); ++i) {
        ASSERT_EQ(recorded.samples[i], 0) << i;
    }
}

// A microphone plugged in again during the recording is taken again: its sound goes on
// at its own time, the time it was away silent.
TEST(SoundRecorderTest, AMicrophoneBackAfterAnUnplugIsTakenAgainInPlace) {
    TempDir dir;
    Microphone mic;
    const SoundTime start = SoundNow();
    mic.origin = start + 300000;
    SoundRecorder recorder(mic.server, "tarnlight.simulated-microphone", dir / "output_3.wav",
                           start);
    SleepUntil(start + 600000);
    mic.server.Unplug();
    const SoundTime unplugged = SoundNow();
    SleepUntil(start + 900000);
    mic.origin = start + 2000000 - 6000000;  // the next click 2 s into the recording
    mic.server.Replug();
    SleepUntil(start + 2500000);
    const SoundTime end = start + 2500000;
    const SoundReport report = recorder.Stop(end);

    EXPECT_EQ(report.problem, "The microphone was unplugged");
    const Recorded recorded = ReadRecording(report.path);
    EXPECT_EQ(recorded.info.frames, FramesBetween(start, end));
    const std::vector<std::int64_t> clicks = Clicks(recorded.samples);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_NEAR(clicks[0], FramesBetween(start, start + 300000), kMs);
    EXPECT_NEAR(clicks[1], FramesBetween(start, start + 2000000), kMs);
    EXPECT_GE(report.silenceFilled, FramesBetween(unplugged, start + 900000) - 10 * kMs);
}

// Passes another server on, but its open streams stop delivering at Stall() while they
// stay open, as PipeWire's graph can stop a source for good; a stream opened afterwards
// delivers again.
class StallingServer final : public SoundServer {
  public:
    explicit StallingServer(SoundServer& other) : other_(other) {}
    void Stall() {
        const std::lock_guard lock(mutex_);
        if (stalled_) {
            stalled_->store(true);
        }
    }
    int Opened() {
        const std::lock_guard lock(mutex_);
        return opened_;
    }
    bool Available(std::string* why) override { return other_.Available(why); }
    std::vector<SourceInfo> Sources() override { return other_.Sources(); }
    std::string DefaultSource() override { return other_.DefaultSource(); }
    void WatchSources(std::function<void()> changed) override {
        other_.WatchSources(std::move(changed));
    }
    std::unique_ptr<SoundStream> Open(const std::string& source, BlockHandler block,
                                      FailureHandler failed, std::string* why) override {
        auto stalled = std::make_shared<std::atomic<bool>>(false);
        {
            const std::lock_guard lock(mutex_);
            stalled_ = stalled;
            ++opened_;
        }
        return other_.Open(
            source,
            [stalled, block = std::move(block)](const SoundBlock& b) {
                if (!stalled->load()) {
                    block(b);
                }
            },
            std::move(failed), why);
    }

  private:
    SoundServer& other_;
    std::mutex mutex_;  // protects what follows
    std::shared_ptr<std::atomic<bool>> stalled_;
    int opened_ = 0;
};

// A stream that stays open but stops delivering is said while the recording goes on, and
// opened anew: the sound that comes then is in place, silence for what did not come.
TEST(SoundRecorderTest, AStreamThatStopsDeliveringIsSaidAndOpenedAnew) {
    TempDir dir;
    Microphone mic;
    StallingServer server(mic.server);
    const SoundTime start = SoundNow();
    mic.origin = start + 300000;
    SoundRecorder recorder(server, "tarnlight.simulated-microphone", dir / "output_5.wav", start);
    SleepUntil(start + 600000);
    server.Stall();
    mic.origin = start + 4500000 - 6000000;  // the next click 4.5 s into the recording
    const auto said = std::chrono::steady_clock::now();
    while (recorder.Problem().empty() && std::chrono::steady_clock::now() < said + 10s) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(recorder.Problem(), "The microphone stopped sending sound");
    const SoundTime end = std::max(SoundNow(), start + 2800000) + 2500000;
    SleepUntil(end);
    const SoundReport report = recorder.Stop(end);

    EXPECT_EQ(server.Opened(), 2);
    const Recorded recorded = ReadRecording(report.path);
    EXPECT_EQ(recorded.info.frames, FramesBetween(start, end));
    const std::vector<std::int64_t> clicks = Clicks(recorded.samples);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_NEAR(clicks[0], FramesBetween(start, start + 300000), kMs);
    EXPECT_NEAR(clicks[1], FramesBetween(start, start + 4500000), kMs);
    // Silence from the stall up to the new stream, which came once a second went by
    // without a block.
    const auto stalledAt = FramesBetween(start, start + 600000);
    EXPECT_TRUE(std::any_of(report.gaps.begin(), report.gaps.end(), [&](const SoundGap& gap) {
        return std::abs(gap.from - stalledAt) < 50 * kMs && gap.frames > 900 * kMs;
    })) << "no gap from the stall on";
}

TEST(SoundRecorderTest, SoundAfterADroppedStretchStaysInPlace) {
    TempDir dir;
    Microphone mic;
    const SoundTime start = SoundNow();
    mic.origin = start + 1000000;
    SoundRecorder recorder(mic.server, "", dir / "output_3.wav", start);
    SleepUntil(start + 300000);
    mic.server.DropNext(200);
    SleepUntil(start + 1400000);
    const SoundReport report = recorder.Stop(start + 1400000);

    const Recorded recorded = ReadRecording(report.path);
    const std::vector<std::int64_t> clicks = Clicks(recorded.samples);
    ASSERT_EQ(clicks.size(), 1u);
    // Counting alone would put it 200 ms early.
    EXPECT_NEAR(clicks[0], FramesBetween(start, start + 1000000), kMs);
    EXPECT_GE(report.silenceFilled, 190 * kMs);
    EXPECT_EQ(report.problem, "");
}

// A server of the test's own: blocks come when the test hands them over, on the test's
// thread, once the recorder (on its own thread) has opened the stream; opening can be
// refused or held up, and a stream's destruction can be made to hang.
class FakeServer final : public SoundServer {
  public:
    struct Gate {
        std::mutex mutex;  // protects hang and destroyed
        std::condition_variable cv;
        bool hang = false;
        bool destroyed = false;
    };

    bool Available(std::string* /*why*/) override { return true; }
    std::vector<SourceInfo> Sources() override { return {{"fake.mic", "Fake Microphone", {}, {}}}; }
    std::string DefaultSource() override { return "fake.mic"; }
    void WatchSources(std::function<void()> changed) override { watcher = std::move(changed); }
    std::unique_ptr<SoundStream> Open(const std::string& source, BlockHandler blockHandler,
                                      FailureHandler failedHandler, std::string* why) override {
        std::unique_lock lock(mutex_);
        opened = source;
        ++attempts_;
        // Held (at most 10 s) while the test says so, as a server that does not answer.
        changed_.wait_for(lock, tl::testing::Stretched(10s), [this] { return !holdOpens_; });
        if (source == "none") {
            *why = "No such microphone";
            return nullptr;
        }
        if (refusals_ > 0) {
            --refusals_;
            *why = "The sound server does not answer";
            return nullptr;
        }
        block_ = std::move(blockHandler);
        failed_ = std::move(failedHandler);
        ++opens_;
        changed_.notify_all();
        return std::make_unique<Stream>(gate);
    }

    // The next `count` opens fail; while `hold`, opening waits.
    void Refuse(int count) {
        const std::lock_guard lock(mutex_);
        refusals_ = count;
    }
    void HoldOpens(bool hold) {
        const std::lock_guard lock(mutex_);
        holdOpens_ = hold;
        changed_.notify_all();
    }
    int Attempts() {
        const std::lock_guard lock(mutex_);
        return attempts_;
    }
    int Opens() {
        const std::lock_guard lock(mutex_);
        return opens_;
    }

    // Waits (at most 10 s) for an open stream, then hands it the block.
    void Deliver(std::int64_t frames, SoundTime captured, std::int16_t value) {
        const std::vector<std::int16_t> samples(static_cast<std::size_t>(frames), value);
        Handlers().first(SoundBlock{samples.data(), samples.size(), captured, {kRate, 1}});
    }
    void Fail(const std::string& why) { Handlers().second(why); }

    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::function<void()> watcher;
    std::string opened;

  private:
    std::pair<BlockHandler, FailureHandler> Handlers() {
        std::unique_lock lock(mutex_);
        const bool open =
            changed_.wait_for(lock, tl::testing::Stretched(10s), [this] { return opens_ > 0; });
        EXPECT_TRUE(open) << "the recorder never opened its stream";
        if (!open) {
            return {[](const SoundBlock&) {}, [](const std::string&) {}};
        }
        return {block_, failed_};
    }

    std::mutex mutex_;  // protects what follows, and `opened`
    std::condition_variable changed_;
    BlockHandler block_;
    FailureHandler failed_;
    int attempts_ = 0;
    int opens_ = 0;
    int refusals_ = 0;
    bool holdOpens_ = false;

    class Stream final : public SoundStream {
      public:
        explicit Stream(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
        ~Stream() override {
            std::unique_lock lock(gate_->mutex);
            gate_->cv.wait(lock, [this] { return !gate_->hang; });
            gate_->destroyed = true;
            gate_->cv.notify_all();
        }
        SoundFormat Format() const override { return {kRate, 1}; }

      private:
        std::shared_ptr<Gate> gate_;
    };
};

// The writer falls behind a burst of blocks (a server catching up after a stall): the
// blocks that do not fit are counted and left out, the missing time is silence, and the
// blocks after it (a second burst, once the writer caught up) sit at their capture times.
TEST(SoundRecorderTest, OverrunBlocksAreCountedAndWhatFollowsStaysInPlace) {
    TempDir dir;
    FakeServer server;
    const SoundTime start = SoundNow() - 60000000;  // blocks of the past minute
    SoundRecorder recorder(server, "", dir / "output_4.wav", start);
    const int blocks = 3000;
    const int secondBurst = 2000;
    for (int k = 0; k < blocks; ++k) {
        if (k == secondBurst) {
            std::this_thread::sleep_for(500ms);
        }
        server.Deliver(480, start + SoundTime{k} * 10000, static_cast<std::int16_t>(k + 1));
    }
    const SoundReport report = recorder.Stop(start + SoundTime{blocks} * 10000);

    EXPECT_GT(report.overruns, 0);
    const Recorded recorded = ReadRecording(report.path);
    ASSERT_EQ(recorded.info.frames, blocks * 480);
    std::int64_t kept = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(blocks); ++k) {
        const std::int16_t first = recorded.samples[k * 480];
        ASSERT_TRUE(first == 0 || first == static_cast<std::int16_t>(k + 1)) << "block " << k;
        for (std::size_t i = 1; i < 480; ++i) {
            ASSERT_EQ(recorded.samples[k * 480 + i], first) << "block " << k;
        }
        kept += first != 0 ? 1 : 0;
    }
    EXPECT_NE(recorded.samples[secondBurst * 480], 0);
    EXPECT_EQ(kept + report.overruns, blocks);
    EXPECT_EQ(report.silenceFilled, report.overruns * 480);
}

TEST(SoundRecorderTest, StopReturnsWhileTheServerHangsAndNothingIsWrittenAfter) {
    TempDir dir;
    FakeServer server;
    server.gate->hang = true;
    const SoundTime start = SoundNow();
    auto recorder = std::make_unique<SoundRecorder>(server, "", dir / "output_5.wav", start);
    server.Deliver(480, start, 100);
    const auto before = std::chrono::steady_clock::now();
    const SoundReport report = recorder->Stop(start + 100000);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    recorder.reset();

    // The hung server still delivers, and at last ends its stream.
    server.Deliver(480, start + 10000, 200);
    server.Fail("The sound server stopped");
    const Recorded recorded = ReadRecording(report.path);
    EXPECT_EQ(recorded.info.frames, 100 * kMs);
    EXPECT_EQ(recorded.samples[0], 100);
    EXPECT_EQ(recorded.samples[480], 0);
    {
        std::unique_lock lock(server.gate->mutex);
        server.gate->hang = false;
        server.gate->cv.notify_all();
        ASSERT_TRUE(server.gate->cv.wait_for(lock, tl::testing::Stretched(10s),
                                             [&] { return server.gate->destroyed; }));
    }
}

TEST(SoundRecorderTest, WithoutSoundThereIsNoFileAndTheReasonIsGiven) {
    TempDir dir;
    FakeServer server;
    struct Case {
        const char* source;
        const char* problem;
    };
    for (const Case c :
         {Case{"none", "No such microphone"}, Case{"", "The microphone gave no sound"}}) {
        SCOPED_TRACE(c.source);
        SoundRecorder recorder(server, c.source, dir / "output_6.wav", SoundNow());
        const SoundReport report = recorder.Stop(SoundNow());
        EXPECT_EQ(report.problem, c.problem);
        EXPECT_FALSE(report.format.Valid());
        EXPECT_EQ(report.path, "");
        EXPECT_FALSE(std::filesystem::exists(dir / "output_6.wav"));
    }
}

// Opening the source is the recorder's own thread's business: a server that does not
// answer holds up that thread, never the one that starts the recording (the GUI's).
TEST(SoundRecorderTest, StartingReturnsWhileTheServerHoldsTheOpen) {
    TempDir dir;
    FakeServer server;
    server.HoldOpens(true);
    const SoundTime start = SoundNow();
    SoundRecorder recorder(server, "", dir / "output_7.wav", start);
    // Had the constructor opened the stream itself, the open would be over by now.
    EXPECT_EQ(server.Opens(), 0);
    server.HoldOpens(false);
    server.Deliver(480, start, 100);
    const SoundReport report = recorder.Stop(start + 10000);
    EXPECT_EQ(report.problem, "");
    const Recorded recorded = ReadRecording(report.path);
    ASSERT_EQ(recorded.info.frames, 10 * kMs);
    EXPECT_EQ(recorded.samples[0], 100);
}

// A recording's time line starts with its first picture, told once it came: the sound
// that came before is kept for it and placed from that moment on; a recording that
// never got a picture ends with no sound at all.
TEST(SoundRecorderTest, AStartToldLaterPlacesTheSoundThatCameBefore) {
    TempDir dir;
    FakeServer server;
    const SoundTime base = SoundNow();
    SoundRecorder recorder(server, "", dir / "output_9.wav", 0);
    for (std::int64_t k = 0; k < 10; ++k) {
        server.Deliver(10 * kMs, base + k * 10000, static_cast<std::int16_t>(k + 1));
    }
    // Time for the writer to take the blocks in before the start is known (placed
    // the same way if it has not).
    std::this_thread::sleep_for(120ms);
    recorder.StartAt(base + 25000);
    recorder.StartAt(base);  // only the first start counts
    const SoundReport report = recorder.Stop(base + 100000);
    EXPECT_EQ(report.problem, "");
    EXPECT_EQ(report.silenceFilled, 0);
    const Recorded recorded = ReadRecording(report.path);
    ASSERT_EQ(recorded.info.frames, 75 * kMs);
    EXPECT_EQ(recorded.samples[0], 3);  // the block from 20 ms, from its middle
    EXPECT_EQ(recorded.samples[5 * kMs - 1], 3);
    EXPECT_EQ(recorded.samples[5 * kMs], 4);
    EXPECT_EQ(recorded.samples.back(), 10);

    FakeServer other;
    SoundRecorder unstarted(other, "", dir / "output_10.wav", 0);
    other.Deliver(10 * kMs, SoundNow(), 7);
    const SoundReport empty = unstarted.Stop(SoundNow());
    EXPECT_EQ(ReadRecording(empty.path).info.frames, 0);
}

// A source that cannot be opened at the start (the server frozen at Record) is tried again
// once a second; the sound it gives once it opens goes in at its capture time, silence
// before it, and why the start is silent is said.
TEST(SoundRecorderTest, ASourceThatCannotBeOpenedAtFirstIsTakenLaterInPlace) {
    TempDir dir;
    FakeServer server;
    server.Refuse(2);
    const SoundTime start = SoundNow();
    SoundRecorder recorder(server, "", dir / "output_8.wav", start);
    const std::int64_t blocks = 20;
    SoundTime captured = 0;
    for (std::int64_t k = 0; k < blocks; ++k) {
        if (k == 0) {
            for (int wait = 0; wait < 2000 && server.Opens() == 0; ++wait) {
                std::this_thread::sleep_for(5ms);
            }
            ASSERT_EQ(server.Opens(), 1) << "the source was never tried again";
            captured = SoundNow();  // the open took the two refusals' retries
        }
        server.Deliver(480, captured + k * 10000, 100);
    }
    const SoundTime end = captured + blocks * 10000;
    const SoundReport report = recorder.Stop(end);
    EXPECT_EQ(server.Attempts(), 3);
    EXPECT_EQ(report.problem, "The sound server does not answer");
    const Recorded recorded = ReadRecording(report.path);
    ASSERT_EQ(recorded.info.frames, FramesBetween(start, end));
    const std::int64_t soundAt = FramesBetween(start, captured);
    EXPECT_GE(soundAt, 2 * kRate) << "two retries a second apart came before it";
    EXPECT_EQ(report.silenceFilled, soundAt);
    ASSERT_EQ(report.gaps.size(), 1u);
    EXPECT_EQ(report.gaps[0].from, 0);
    EXPECT_EQ(report.gaps[0].frames, soundAt);
    EXPECT_EQ(recorded.samples[static_cast<std::size_t>(soundAt) - 1], 0);
    EXPECT_EQ(recorded.samples[static_cast<std::size_t>(soundAt)], 100);
    EXPECT_EQ(recorded.samples.back(), 100);
}

TEST(SimulatedSoundServerTest, OffersItsMicrophoneFirstAndTheOtherServersSourcesAfter) {
    auto other = std::make_shared<FakeServer>();
    SimulatedMicrophoneSetup setup;
    setup.sysfsPath = "/devices/virtual/tarnlight/1-1/1-1:1.2";
    SimulatedSoundServer server(other, setup);
    int changes = 0;
    server.WatchSources([&] { ++changes; });

    std::vector<SourceInfo> sources = server.Sources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].name, "tarnlight.simulated-microphone");
    EXPECT_EQ(sources[0].description, "Simulated Microphone");
    EXPECT_EQ(sources[0].sysfsPath, setup.sysfsPath);
    EXPECT_EQ(sources[1].name, "fake.mic");
    EXPECT_EQ(server.DefaultSource(), "tarnlight.simulated-microphone");
    std::string why;
    EXPECT_NE(server.Open(
                  "fake.mic", [](const SoundBlock&) {}, [](const std::string&) {}, &why),
              nullptr);
    EXPECT_EQ(other->opened, "fake.mic");

    server.Unplug();
    EXPECT_EQ(changes, 1);
    sources = server.Sources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].name, "fake.mic");
    EXPECT_EQ(server.Open(
                  "", [](const SoundBlock&) {}, [](const std::string&) {}, &why),
              nullptr);
    EXPECT_EQ(why, "The microphone was unplugged");
    server.Replug();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(server.Sources().size(), 2u);
}

}  // namespace
}  // namespace tl::audio
