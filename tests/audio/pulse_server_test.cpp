#include "audio/pulse_server.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/private_sound_server.h"
#include "support/wait_scale.h"

// For runs under the thread sanitizer: libpulse is not instrumented, so the atomics with
// which its threads hand each other packets, memory blocks and lazily made mutexes are
// invisible, and the library's own work looks like races inside it. Reports whose
// accesses lie inside libpulse are left out; this program's code (the handlers, the
// stream's and the server's state under the loop's lock) is still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulsecommon\nrace:libpulse.so\n";
}

namespace tl::audio {
namespace {

using namespace std::chrono_literals;
using testing::PrivateSoundServer;

SoundTime Now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<SoundTime>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// How long `call` took on the wall clock, in seconds: a guard against hangs only.
template <typename Call>
double Seconds(Call call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Listed(const std::vector<SourceInfo>& sources, const std::string& name) {
    return std::any_of(sources.begin(), sources.end(),
                       [&](const SourceInfo& source) { return source.name == name; });
}

// What a capture stream delivered, from the server's thread.
class Capture {
  public:
    struct Block {
        std::size_t frames = 0;
        SoundTime captured = 0;
        SoundTime arrived = 0;
    };

    BlockHandler Blocks() {
        return [this](const SoundBlock& block) {
            const SoundTime arrived = Now();
            std::lock_guard lock(mutex_);
            blocks_.push_back({block.frames, block.captured, arrived});
            // The first channel: a tone's zero crossings are counted on one.
            for (std::size_t frame = 0; frame < block.frames; ++frame) {
                samples_.push_back(
                    block.samples[frame * static_cast<std::size_t>(block.format.channels)]);
            }
            changed_.notify_all();
        };
    }
    FailureHandler Failures() {
        return [this](const std::string& why) {
            std::lock_guard lock(mutex_);
            ++failures_;
            why_ = why;
            blocksAtFailure_ = blocks_.size();
            changed_.notify_all();
        };
    }

    template <typename Condition>
    bool WaitFor(Condition condition, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, testing::Stretched(timeout),
                                 [&] { return condition(*this); });
    }

    // Read under the lock (WaitFor's condition) or after the stream is gone.
    std::vector<Block> blocks_;
    std::vector<std::int16_t> samples_;
    int failures_ = 0;
    std::string why_;
    std::size_t blocksAtFailure_ = 0;

    std::size_t BlockCount() {
        std::lock_guard lock(mutex_);
        return blocks_.size();
    }
    int FailureCount() {
        std::lock_guard lock(mutex_);
        return failures_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Counts the calls of a WatchSources handler.
class Watcher {
  public:
    std::function<void()> Handler() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++calls_;
            changed_.notify_all();
        };
    }
    int Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool WaitBeyond(int calls, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, testing::Stretched(timeout), [&] { return calls_ > calls; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
};

// The capture time of the next frame to read, from a record stream's timing report: the
// report's moment is the server's sending, so the sound's age there is what the device
// still held plus what waits in the stream; the transport after it is no part of it.
TEST(RecordTimingReportTest, GivesTheCaptureTimeOfTheFrameAtTheReadIndex) {
    constexpr SoundTime kWallNow = 1'700'000'000'000'000;
    constexpr SoundTime kMonotonicNow = 5'000'000'000;
    struct Case {
        const char* what;
        RecordTimingReport report;
        SoundFormat format;
        SoundTime expected;  // 0: cannot say
    };
    const SoundFormat mono48{48000, 1};
    const SoundFormat stereo44{44100, 2};
    const Case cases[] = {
        {"sent now, nothing held", {96000, 96000, 0, kWallNow, false}, mono48, kMonotonicNow},
        {"sent 3 ms ago, 5 ms in the device",
         {96000, 96000, 5000, kWallNow - 3000, false},
         mono48,
         kMonotonicNow - 8000},
        {"20 ms waiting in the stream, mono",
         {97920, 96000, 0, kWallNow, false},
         mono48,
         kMonotonicNow - 20000},
        {"20 ms waiting in the stream, stereo 44.1 kHz",
         {3528 + 4000, 4000, 0, kWallNow, false},
         stereo44,
         kMonotonicNow - 20000},
        {"all three", {97920, 96000, 4000, kWallNow - 1500, false}, mono48, kMonotonicNow - 25500},
        {"indexes corrupt", {97920, 96000, 0, kWallNow, true}, mono48, 0},
        {"read index unknown", {97920, -1, 0, kWallNow, false}, mono48, 0},
        {"no format", {97920, 96000, 0, kWallNow, false}, SoundFormat{}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameCapturedAtReadIndex(c.report, c.format, kWallNow, kMonotonicNow), c.expected)
            << c.what;
    }
}

// A stream's capture times across its reports. Each case is a run of reports on a
// 48 kHz stream whose frame 0 was truly captured at kTrue: when each report comes, how
// late it places the sound, and where the true start has moved by then (a microphone
// clock that runs slow, or sound the server lost). After each report the times must lie
// within `within` of the truth's latest position, and no report may move them later than
// 1 ms a second allows, unless by a loss.
TEST(ReportedCaptureTimesTest, TheEarliestPlacementHoldsAndALaterOneComesSlowlyOrAtOnce) {
    constexpr SoundTime kTrue = 7'000'000'000;
    constexpr std::int64_t kRate = 48000;
    struct Report {
        double atSeconds;  // since the stream's start
        double lateMs;     // the report's own error
        double movedMs;    // where the true start lies by then, against kTrue
        double withinMs;   // how far the times may lie from it
    };
    struct Case {
        const char* what;
        std::vector<Report> reports;
    };
    const Case cases[] = {
        // What pipewire-pulse gives: late by a varying part of a 21 ms chunk. Taken as they
        // came, these moved the times by 11, 9 and 20 ms between reports.
        {"late by parts of a chunk",
         {{0.02, 9, 0, 9},
          {0.06, 7, 0, 7},
          {0.14, 2, 0, 2},
          {0.3, 13, 0, 2.2},
          {0.62, 14, 0, 2.5},
          {1.26, 20, 0, 3.2},
          {2.54, 0.5, 0, 0.5},
          {4.04, 21, 0, 2.0},
          {5.54, 1, 0, 2.0}}},
        // A microphone 300 ppm slow: its frames are captured ever later, and the exact
        // reports are followed as they come.
        {"a slow clock followed",
         {{1, 0, 0.3, 0.001}, {2.5, 0, 0.75, 0.001}, {4, 0, 1.2, 0.001}, {5.5, 0, 1.65, 0.001}}},
        // And a fast one: each report places the sound earlier.
        {"a fast clock followed", {{1, 0, -0.3, 0.001}, {2.5, 0, -0.75, 0.001}}},
        // 40 ms the server lost: the later frames came 40 ms later, taken at once.
        {"a loss taken at once", {{1, 3, 0, 3}, {2.5, 3, 40, 3}, {4, 0, 40, 0.001}}},
    };
    for (const Case& c : cases) {
        ReportedCaptureTimes times(static_cast<int>(kRate));
        EXPECT_EQ(times.At(0), 0) << c.what << ": before any report";
        SoundTime before = 0;
        double beforeAt = 0;
        for (const Report& r : c.reports) {
            const auto micros = [](double ms) { return static_cast<SoundTime>(ms * 1000); };
            const auto frame = static_cast<std::int64_t>(r.atSeconds * kRate) - 2000;
            const SoundTime truth = kTrue + micros(r.movedMs) + frame * 1000000 / kRate;
            const SoundTime now = kTrue + micros(r.atSeconds * 1000);
            times.Report(frame, truth + micros(r.lateMs), now);
            const SoundTime placed = times.At(frame);
            EXPECT_GE(placed - truth, -1) << c.what << ", at " << r.atSeconds << " s";
            EXPECT_LE(placed - truth, micros(r.withinMs) + 1)
                << c.what << ", at " << r.atSeconds << " s";
            if (before != 0 && r.movedMs <= 10) {
                const SoundTime later = times.At(0) - before;
                EXPECT_LE(later, micros(r.atSeconds - beforeAt) + 1)
                    << c.what << ": moved later than 1 ms a second, at " << r.atSeconds << " s";
            }
            before = times.At(0);
            beforeAt = r.atSeconds;
        }
    }
}

// The client against both servers a Debian 12 desktop may run, each a private one.
class SoundServerTest : public ::testing::TestWithParam<PrivateSoundServer::Kind> {
  protected:
    void SetUp() override {
        if (!PrivateSoundServer::Installed(GetParam())) {
            GTEST_SKIP() << "No " << PrivateSoundServer::Name(GetParam())
                         << " on the PATH (scripts/setup.sh installs it): the sound server's "
                            "client is not tested against it";
        }
        std::string why;
        ASSERT_TRUE(pulse_.Start(&why)) << why;
        pulse_.UseFromThisProcess();
    }

    // The source the server starts with and offers as its default.
    std::string StartingSource() const {
        return GetParam() == PrivateSoundServer::Kind::PulseAudio ? "sine_input" : "tone_mic";
    }

    PrivateSoundServer pulse_{GetParam()};
};

std::string ServerName(const ::testing::TestParamInfo<PrivateSoundServer::Kind>& info) {
    return PrivateSoundServer::Name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerTest,
                         ::testing::Values(PrivateSoundServer::Kind::PulseAudio,
                                           PrivateSoundServer::Kind::PipeWire),
                         ServerName);

// What needs PulseAudio's own modules (sources made and removed at will).
class PulseServerTest : public SoundServerTest {};

INSTANTIATE_TEST_SUITE_P(Servers, PulseServerTest,
                         ::testing::Values(PrivateSoundServer::Kind::PulseAudio), ServerName);

TEST_P(SoundServerTest, OffersItsSourceAsTheDefaultAndNoMonitor) {
    PulseSoundServer server;
    std::string why;
    ASSERT_TRUE(server.Available(&why)) << why;
    EXPECT_EQ(server.DefaultSource(), StartingSource());
    const std::vector<SourceInfo> sources = server.Sources();
    EXPECT_TRUE(Listed(sources, StartingSource()));
    for (const SourceInfo& source : sources) {
        EXPECT_EQ(source.name.find(".monitor"), std::string::npos) << source.name;
        EXPECT_FALSE(source.description.empty()) << source.name;
    }
}

TEST_P(PulseServerTest, ListsSourcesWithoutMonitorsWithTheirDeviceProperties) {
    PulseSoundServer server;
    std::string why;
    ASSERT_TRUE(server.Available(&why)) << why;
    EXPECT_EQ(server.DefaultSource(), "sine_input");

    // A source as a USB microphone shows itself: where it sits, what it is called.
    ASSERT_GE(pulse_.LoadModule("module-sine-source source_name=camera_mic "
                                "source_properties=\"device.description=CameraMic "
                                "sysfs.path=/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.3 "
                                "device.bus_path=pci-0000:00:14.0-usb-0:2:1.3\""),
              0);
    const std::vector<SourceInfo> sources = server.Sources();
    ASSERT_TRUE(Listed(sources, "sine_input"));
    ASSERT_TRUE(Listed(sources, "camera_mic"));
    for (const SourceInfo& source : sources) {
        EXPECT_EQ(source.name.find(".monitor"), std::string::npos) << source.name;
        EXPECT_FALSE(source.description.empty()) << source.name;
        if (source.name == "camera_mic") {
            EXPECT_EQ(source.description, "CameraMic");
            EXPECT_EQ(source.sysfsPath, "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.3");
            EXPECT_EQ(source.busPath, "pci-0000:00:14.0-usb-0:2:1.3");
        }
        if (source.name == "sine_input") {
            EXPECT_TRUE(source.sysfsPath.empty());
            EXPECT_TRUE(source.busPath.empty());
        }
    }
}

TEST_P(PulseServerTest, WatcherHearsSourcesComeAndGoUntilItIsRemoved) {
    PulseSoundServer server;
    Watcher watcher;
    server.WatchSources(watcher.Handler());
    ASSERT_TRUE(server.Available());

    int calls = watcher.Calls();
    const int module = pulse_.LoadModule("module-sine-source source_name=second frequency=880");
    ASSERT_GE(module, 0);
    EXPECT_TRUE(watcher.WaitBeyond(calls)) << "no call for a new source";
    EXPECT_TRUE(Listed(server.Sources(), "second"));

    calls = watcher.Calls();
    ASSERT_TRUE(pulse_.UnloadModule(module));
    EXPECT_TRUE(watcher.WaitBeyond(calls)) << "no call for a source gone";
    EXPECT_FALSE(Listed(server.Sources(), "second"));

    // A sink's coming brings its monitor, a source too.
    calls = watcher.Calls();
    ASSERT_GE(pulse_.LoadModule("module-null-sink sink_name=speakers"), 0);
    EXPECT_TRUE(watcher.WaitBeyond(calls));

    server.WatchSources({});
    calls = watcher.Calls();
    ASSERT_GE(pulse_.LoadModule("module-sine-source source_name=third"), 0);
    ASSERT_TRUE(Listed(server.Sources(), "third"));
    EXPECT_EQ(watcher.Calls(), calls);
}

// A tone paced as a microphone is (PulseAudio's sine source posts two seconds at once,
// ahead of time, so it cannot show blocks of 40 ms).
TEST_P(SoundServerTest, CapturesTheToneInSmallBlocksStampedOnTheMonotonicClock) {
    std::string why;
    const std::string tone = pulse_.PacedTone(&why);
    ASSERT_FALSE(tone.empty()) << why;
    auto server = std::make_unique<PulseSoundServer>();
    // PulseAudio's null sink renders its first two seconds at once, before any listener
    // lowers its latency; a first listener waits that out, so that the measured stream
    // starts on a steady time line.
    Capture warmUp;
    auto settle = server->Open(
        GetParam() == PrivateSoundServer::Kind::PulseAudio ? "room.monitor" : tone.c_str(),
        warmUp.Blocks(), warmUp.Failures(), &why);
    ASSERT_NE(settle, nullptr) << why;
    ASSERT_TRUE(warmUp.WaitFor(
        [](Capture& c) {
            return !c.blocks_.empty() && c.blocks_.back().captured != 0 &&
                   c.blocks_.back().arrived - c.blocks_.back().captured < 50000;
        },
        10000ms));

    Capture capture;
    auto stream = server->Open(tone, capture.Blocks(), capture.Failures(), &why);
    ASSERT_NE(stream, nullptr) << why;
    const SoundFormat format = stream->Format();
    EXPECT_EQ(format.rate, 48000);
    // PipeWire's session manager gives its tone two channels.
    EXPECT_EQ(format.channels, GetParam() == PrivateSoundServer::Kind::PulseAudio ? 1 : 2);
    // The stream outlives the server object it came from.
    server.reset();

    std::this_thread::sleep_for(3s);
    stream.reset();
    const std::size_t blocksAfterStop = capture.BlockCount();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(capture.BlockCount(), blocksAfterStop) << "a handler ran after the stream ended";
    EXPECT_EQ(capture.FailureCount(), 0);
    settle.reset();

    const auto& blocks = capture.blocks_;
    ASSERT_GT(blocks.size(), 50u) << "blocks of about 40 ms expected";
    const double rate = format.rate;
    std::size_t stamped = 0;
    double worstStep = 0;     // of a block's stamp against the one before and its count
    double worstArrival = 0;  // of a block's last frame against its arrival
    std::vector<double> delays;
    const Capture::Block* previous = nullptr;
    for (const Capture::Block& block : blocks) {
        ASSERT_GT(block.frames, 0u);
        EXPECT_LE(block.frames, 48000u / 20) << "a block longer than 50 ms";
        if (block.captured != 0) {
            ++stamped;
            // Its last frame was captured before it arrived, by at most the cycle the
            // server captures in (as long as the 40 ms latency the stream asks) and the
            // way to the client. PipeWire's tone is made in real time, and its stamps waver
            // with the server's estimate of its latency by up to 10 ms; the first comes from
            // the server's first report, which can be off by half a block (the recorder
            // places the first block by the second one's time). PulseAudio's null sink
            // renders its tone ahead of its time by the latency it keeps (a block): there
            // a stamp lies up to a block after the arrival.
            const double lastFrame = static_cast<double>(block.captured) +
                                     1e6 * static_cast<double>(block.frames) / rate;
            const double delay = static_cast<double>(block.arrived) - lastFrame;
            const bool pipeWire = GetParam() == PrivateSoundServer::Kind::PipeWire;
            EXPECT_GT(delay, pipeWire && previous != nullptr ? -15000.0 : -50000.0)
                << "block " << (&block - blocks.data()) << " stamped later than it arrived";
            delays.push_back(delay);
            worstArrival = std::max(worstArrival, std::abs(delay));
            if (previous != nullptr) {
                ASSERT_GT(block.captured, previous->captured);
                // Each block starts where the one before ended, as its count says.
                const double expected = static_cast<double>(previous->captured) +
                                        1e6 * static_cast<double>(previous->frames) / rate;
                EXPECT_NEAR(static_cast<double>(block.captured), expected, 20000.0)
                    << "a gap after block " << (&block - blocks.data());
                worstStep =
                    std::max(worstStep, std::abs(static_cast<double>(block.captured) - expected));
            }
            previous = &block;
        }
    }
    EXPECT_GE(stamped, blocks.size() - 5) << "blocks without timing beyond the first few";
    // A stamp can only be too early by a fault of the timing; a late arrival is the
    // machine's, and a busy one (a build, the sanitizers) holds single blocks back by
    // 100 ms and more. So the stamps as a whole must lie close before their arrivals:
    // the median, not every block.
    ASSERT_FALSE(delays.empty());
    std::nth_element(delays.begin(), delays.begin() + delays.size() / 2, delays.end());
    EXPECT_LT(delays[delays.size() / 2], 80000.0) << "the blocks stamped long before they arrived";

    // The count of frames against the time the stamps span: the same clock.
    const Capture::Block* first = &*std::find_if(
        blocks.begin(), blocks.end(), [](const Capture::Block& b) { return b.captured != 0; });
    std::size_t framesFromFirst = 0;
    for (const Capture::Block* b = first; b != blocks.data() + blocks.size(); ++b) {
        framesFromFirst += b->frames;
    }
    const double spanSeconds = static_cast<double>(blocks.back().captured - first->captured) / 1e6 +
                               static_cast<double>(blocks.back().frames) / rate;
    // Within 0.5 %, and the 20 ms by which a single stamp may be off its count (above): the
    // span ends at the last block's stamp, and 0.5 % of a 3 s capture is less than that.
    EXPECT_NEAR(static_cast<double>(framesFromFirst) / rate, spanSeconds,
                spanSeconds * 0.005 + 0.020);
    // And against the elapsed time as the blocks arrived: each block's arrival less the
    // time its frames so far make up is the way to the client, which a late block only
    // lengthens. The shortest way early on and late on agree within 0.5 % and 20 ms, or
    // frames were lost (the later ways longer) or made up (shorter).
    const double arrivedSeconds =
        static_cast<double>(blocks.back().arrived - blocks.front().arrived) / 1e6;
    EXPECT_GT(arrivedSeconds, 2.8);
    const std::size_t third = blocks.size() / 3;
    double earlyWay = 1e9;
    double lateWay = 1e9;
    std::size_t framesSoFar = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        framesSoFar += blocks[i].frames;
        const double way = static_cast<double>(blocks[i].arrived - blocks.front().arrived) / 1e6 -
                           static_cast<double>(framesSoFar) / rate;
        if (i < third) {
            earlyWay = std::min(earlyWay, way);
        } else if (i >= blocks.size() - third) {
            lateWay = std::min(lateWay, way);
        }
    }
    EXPECT_NEAR(lateWay, earlyWay, arrivedSeconds * 0.005 + 0.02)
        << "the frames do not add up to the time they took to arrive";
    std::printf(
        "%zu blocks; stamps off their count by %.1f us at most, last frames off "
        "their arrival by %.1f ms at most; the stamps span %.4f s for %.4f s of "
        "frames\n",
        blocks.size(), worstStep, worstArrival / 1000, spanSeconds,
        static_cast<double>(framesFromFirst) / rate);

    // The samples are the tone: 440 Hz crosses zero 880 times a second.
    const auto& samples = capture.samples_;
    std::size_t crossings = 0;
    std::int16_t loudest = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) {
            ++crossings;
        }
        loudest = std::max<std::int16_t>(loudest, samples[i]);
    }
    const double seconds = static_cast<double>(samples.size()) / rate;
    EXPECT_NEAR(static_cast<double>(crossings) / seconds, 880.0, 880.0 * 0.01);
    EXPECT_GT(loudest, 1000);
}

// The stream takes the source's own rate; more than two channels are mixed down to two.
TEST_P(PulseServerTest, StreamFormatFollowsTheSource) {
    struct Case {
        const char* name;
        int rate;
        int channels;
        int expectedChannels;
    };
    const Case cases[] = {
        {"mono", 44100, 1, 1}, {"stereo", 48000, 2, 2}, {"surround", 96000, 6, 2}};
    PulseSoundServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(pulse_.LoadModule(std::string("module-null-sink sink_name=") + c.name +
                                    " rate=" + std::to_string(c.rate) +
                                    " channels=" + std::to_string(c.channels)),
                  0);
        Capture capture;
        std::string why;
        // A monitor is no microphone for the list, but opens by its name.
        auto stream = server.Open(std::string(c.name) + ".monitor", capture.Blocks(),
                                  capture.Failures(), &why);
        ASSERT_NE(stream, nullptr) << why;
        EXPECT_EQ(stream->Format().rate, c.rate);
        EXPECT_EQ(stream->Format().channels, c.expectedChannels);
        EXPECT_TRUE(capture.WaitFor([](Capture& k) { return !k.blocks_.empty(); }));
        stream.reset();
    }
}

TEST_P(SoundServerTest, StreamEndsInsideItsOwnHandler) {
    PulseSoundServer server;
    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<SoundStream> stream;
    int blocks = 0;
    int blocksAtEnd = 0;
    bool ended = false;
    std::string why;
    auto opened = server.Open(
        StartingSource(),
        [&](const SoundBlock&) {
            std::lock_guard lock(mutex);
            ++blocks;
            if (blocks >= 3 && stream) {
                stream.reset();  // on the server's thread, inside the handler
                blocksAtEnd = blocks;
                ended = true;
                changed.notify_all();
            }
        },
        {}, &why);
    ASSERT_NE(opened, nullptr) << why;
    {
        std::unique_lock lock(mutex);
        stream = std::move(opened);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return ended; }));
    }
    std::this_thread::sleep_for(300ms);
    std::lock_guard lock(mutex);
    EXPECT_EQ(blocks, blocksAtEnd);
}

TEST_P(PulseServerTest, UnpluggedSourceEndsTheStreamOnceAsUnplugged) {
    const int module = pulse_.LoadModule("module-sine-source source_name=usb_mic rate=44100");
    ASSERT_GE(module, 0);
    PulseSoundServer server;
    Capture capture;
    std::string why;
    auto stream = server.Open("usb_mic", capture.Blocks(), capture.Failures(), &why);
    ASSERT_NE(stream, nullptr) << why;
    EXPECT_EQ(stream->Format().rate, 44100);
    ASSERT_TRUE(capture.WaitFor([](Capture& c) { return c.blocks_.size() > 5; }));

    ASSERT_TRUE(pulse_.UnloadModule(module));
    ASSERT_TRUE(capture.WaitFor([](Capture& c) { return c.failures_ > 0; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(capture.FailureCount(), 1);
    EXPECT_EQ(capture.why_, "The microphone was unplugged");
    EXPECT_EQ(capture.BlockCount(), capture.blocksAtFailure_);

    // Gone from the list; opening it again says why.
    EXPECT_FALSE(Listed(server.Sources(), "usb_mic"));
    why.clear();
    EXPECT_EQ(server.Open("usb_mic", capture.Blocks(), capture.Failures(), &why), nullptr);
    EXPECT_NE(why.find("usb_mic"), std::string::npos) << why;
    stream.reset();
}

TEST_P(SoundServerTest, KilledServerFailsTheStreamAndIsFoundAgainAfterRestart) {
    PulseSoundServer server;
    Watcher watcher;
    server.WatchSources(watcher.Handler());
    Capture capture;
    std::string why;
    auto stream = server.Open(StartingSource(), capture.Blocks(), capture.Failures(), &why);
    ASSERT_NE(stream, nullptr) << why;
    ASSERT_TRUE(capture.WaitFor([](Capture& c) { return c.blocks_.size() > 5; }));
    int calls = watcher.Calls();

    pulse_.Kill();
    ASSERT_TRUE(capture.WaitFor([](Capture& c) { return c.failures_ > 0; }));
    EXPECT_EQ(capture.why_, "The sound server went away");
    EXPECT_TRUE(watcher.WaitBeyond(calls)) << "a lost server changes the list";
    bool available = true;
    EXPECT_LT(Seconds([&] { available = server.Available(&why); }), 3.0);
    EXPECT_FALSE(available);
    EXPECT_EQ(why, "No sound server is running");
    EXPECT_TRUE(server.Sources().empty());
    stream.reset();
    EXPECT_EQ(capture.FailureCount(), 1);

    // The server comes back: the watcher hears of it, the next calls find it.
    calls = watcher.Calls();
    ASSERT_TRUE(pulse_.Start(&why)) << why;
    EXPECT_TRUE(watcher.WaitBeyond(calls)) << "a server back changes the list";
    EXPECT_TRUE(server.Available(&why)) << why;
    Capture again;
    stream = server.Open("", again.Blocks(), again.Failures(), &why);
    ASSERT_NE(stream, nullptr) << why;
    EXPECT_TRUE(again.WaitFor([](Capture& c) { return c.blocks_.size() > 5; }));
    stream.reset();  // before `again`, which its handlers fill
}

TEST_P(SoundServerTest, StoppedServerHoldsNoCallLong) {
    PulseSoundServer server;
    Capture capture;
    std::string why;
    auto stream = server.Open(StartingSource(), capture.Blocks(), capture.Failures(), &why);
    ASSERT_NE(stream, nullptr) << why;
    ASSERT_TRUE(capture.WaitFor([](Capture& c) { return c.blocks_.size() > 5; }));

    pulse_.Pause();
    std::unique_ptr<SoundStream> other;
    EXPECT_LT(Seconds([&] { other = server.Open(StartingSource(), {}, {}, &why); }), 5.0);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(why, "The sound server does not answer");
    EXPECT_LT(Seconds([&] { EXPECT_TRUE(server.Sources().empty()); }), 5.0);
    EXPECT_LT(Seconds([&] { EXPECT_TRUE(server.DefaultSource().empty()); }), 5.0);
    EXPECT_LT(Seconds([&] { stream.reset(); }), 5.0);
    // A client that still has to connect waits no longer.
    auto fresh = std::make_unique<PulseSoundServer>();
    bool available = true;
    EXPECT_LT(Seconds([&] { available = fresh->Available(&why); }), 5.0);
    EXPECT_FALSE(available);
    EXPECT_EQ(why, "The sound server does not answer");

    // Going on, the server serves both again.
    pulse_.Continue();
    EXPECT_TRUE(Listed(server.Sources(), StartingSource()));
    EXPECT_TRUE(fresh->Available(&why)) << why;
    EXPECT_LT(Seconds([&] { fresh.reset(); }), 5.0);
}

// Calls from several threads wait for the same connection, which a stopped server accepts
// but never answers; then the server dies. The first caller to wake drops the failed
// connection, and a new one cannot even start: the others wake to none. Each call ends
// with its answer, none with a crash, and once the server is back it is found.
TEST_P(SoundServerTest, ThreadsConnectingWhileTheServerDiesEachGetAnAnswer) {
    PulseSoundServer server;
    pulse_.Pause();
    std::mutex mutex;
    std::vector<std::string> answers;
    auto caller = [&](bool opens) {
        std::string why;
        const bool connected =
            opens ? server.Open("", {}, {}, &why) != nullptr : server.Available(&why);
        std::lock_guard lock(mutex);
        answers.push_back(connected ? "connected" : why);
    };
    std::vector<std::thread> callers;
    callers.emplace_back(caller, false);
    callers.emplace_back(caller, false);
    callers.emplace_back(caller, true);
    std::this_thread::sleep_for(500ms);  // well within the callers' two seconds
    pulse_.Kill();
    for (std::thread& c : callers) {
        c.join();
    }
    ASSERT_EQ(answers.size(), 3u);
    for (const std::string& answer : answers) {
        EXPECT_TRUE(answer == "The sound server went away" ||
                    answer == "No sound server is running")
            << answer;
    }
    std::string why;
    ASSERT_TRUE(pulse_.Start(&why)) << why;
    EXPECT_TRUE(server.Available(&why)) << why;
}

TEST(PulseServerWithoutServerTest, SaysSoAtOnce) {
    PrivateSoundServer nothing;  // never started: its socket is not there
    nothing.UseFromThisProcess();
    PulseSoundServer server;
    std::string why;
    bool available = true;
    EXPECT_LT(Seconds([&] { available = server.Available(&why); }), 3.0);
    EXPECT_FALSE(available);
    EXPECT_EQ(why, "No sound server is running");
    EXPECT_TRUE(server.Sources().empty());
    EXPECT_TRUE(server.DefaultSource().empty());
    why.clear();
    EXPECT_EQ(server.Open("", {}, {}, &why), nullptr);
    EXPECT_EQ(why, "No sound server is running");
    Watcher watcher;
    server.WatchSources(watcher.Handler());  // retries in the background, harmlessly
}

}  // namespace
}  // namespace tl::audio
