// What recording sound costs: for every 10 ms block, the copy into the ring on the server's
// thread (with the peak level), and on the recorder's thread the placement on the time line
// and the write into the WAV file (the page cache of the temporary folder), wake-ups
// included. The process's CPU time is measured, so every thread counts; the share of one
// core is that time over the 10 ms the block lasts ("core_%").
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "audio/pulse_server.h"
#include "audio/simulated_microphone.h"
#include "audio/sound_recorder.h"

namespace {

using namespace tl::audio;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr std::size_t kBlockFrames = 480;
constexpr double kBlockNs = 10e6;

std::int64_t ProcessCpuNs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::filesystem::path BenchFile(const char* name) {
    std::random_device rd;
    return std::filesystem::temp_directory_path() /
           ("tarnlight-bench-" + std::to_string(rd()) + "-" + name);
}

// A server whose blocks the benchmark hands over itself, as fast as the recorder takes them.
class DirectServer final : public SoundServer {
  public:
    explicit DirectServer(int channels) : channels_(channels) {}
    bool Available(std::string* /*why*/) override { return true; }
    std::vector<SourceInfo> Sources() override { return {}; }
    std::string DefaultSource() override { return {}; }
    void WatchSources(std::function<void()> /*changed*/) override {}
    std::unique_ptr<SoundStream> Open(const std::string& /*source*/, BlockHandler block,
                                      FailureHandler /*failed*/, std::string* /*why*/) override {
        const std::lock_guard lock(mutex_);
        block_ = std::move(block);
        opened_.notify_all();
        return std::make_unique<Stream>(channels_);
    }
    // The recorder opens its stream on its own thread.
    void WaitUntilOpen() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return static_cast<bool>(block_); });
    }
    // After WaitUntilOpen.
    void Deliver(const SoundBlock& block) { block_(block); }

  private:
    class Stream final : public SoundStream {
      public:
        explicit Stream(int channels) : channels_(channels) {}
        SoundFormat Format() const override { return {kRate, channels_}; }

      private:
        int channels_;
    };
    int channels_;
    std::mutex mutex_;  // protects block_ until it is set
    std::condition_variable opened_;
    BlockHandler block_;
};

void BM_RecorderPerBlock(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    DirectServer server(channels);
    const std::filesystem::path path = BenchFile("block.wav");
    std::vector<std::int16_t> samples(kBlockFrames * static_cast<std::size_t>(channels));
    std::mt19937 random(1);
    for (std::int16_t& sample : samples) {
        sample = static_cast<std::int16_t>(random() % 2000) - 1000;
    }
    // Blocks of the past, so that every capture time is believable.
    const SoundTime start = SoundNow() - 3600LL * 1000000;
    SoundTime captured = start;
    std::int64_t cpu = 0;
    std::int64_t blocks = 0;
    {
        SoundRecorder recorder(server, "", path.string(), start);
        server.WaitUntilOpen();
        const std::int64_t before = ProcessCpuNs();
        for (auto _ : state) {
            server.Deliver(SoundBlock{samples.data(), kBlockFrames, captured, {kRate, channels}});
            captured += 10000;
            // A second of sound at a time, then a pause in which the writer drains
            // the ring: the ring never overflows, so every block is written.
            if (++blocks % 100 == 0) {
                std::this_thread::sleep_for(60ms);
            }
        }
        const SoundReport report = recorder.Stop(captured);
        cpu = ProcessCpuNs() - before;
        if (report.overruns != 0 || report.error != 0) {
            state.SkipWithError("blocks were lost");
        }
    }
    std::filesystem::remove(path);
    const double perBlock = static_cast<double>(cpu) / static_cast<double>(blocks);
    state.counters["cpu_ns_per_block"] = perBlock;
    state.counters["core_%"] = 100.0 * perBlock / kBlockNs;
}
BENCHMARK(BM_RecorderPerBlock)->Arg(1)->Arg(2)->Iterations(10000)->Unit(benchmark::kMicrosecond);

// The whole of sound recording in the program's simulated mode, in real time: the simulated
// microphone's pacing thread, the copy, the recorder's thread and the file ("record" 1), or
// the simulated microphone alone, its blocks taken by a handler that does nothing ("record"
// 0): the difference is the recorder's share.
void BM_SimulatedMicrophoneRealTime(benchmark::State& state) {
    const bool record = state.range(0) != 0;
    const std::filesystem::path path = BenchFile("simulated.wav");
    double share = 0;
    for (auto _ : state) {
        SimulatedMicrophoneSetup setup;
        const SoundTime start = SoundNow();
        setup.sceneOrigin = [start] { return start; };
        SimulatedSoundServer server(nullptr, setup);
        const std::int64_t before = ProcessCpuNs();
        if (record) {
            SoundRecorder recorder(server, "", path.string(), start);
            std::this_thread::sleep_for(3s);
            recorder.Stop(SoundNow());
        } else {
            std::string why;
            auto stream = server.Open(
                "", [](const SoundBlock&) {}, [](const std::string&) {}, &why);
            std::this_thread::sleep_for(3s);
        }
        const SoundTime lasted = SoundNow() - start;
        share = 100.0 * static_cast<double>(ProcessCpuNs() - before) /
                (1000.0 * static_cast<double>(lasted));
        std::filesystem::remove(path);
    }
    state.counters["core_%"] = share;
}
BENCHMARK(BM_SimulatedMicrophoneRealTime)
    ->ArgName("record")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same from the desktop's sound server (or the one PULSE_SERVER names), its default
// source or TL_BENCH_SOURCE, for 10 s: the client library's thread, the copy, the
// recorder's thread and the file, all this process's CPU time. Skipped without a server.
void BM_SoundServerRealTime(benchmark::State& state) {
    PulseSoundServer server("Tarnlight benchmark");
    std::string why;
    if (!server.Available(&why)) {
        state.SkipWithError(("no sound server: " + why).c_str());
        return;
    }
    const char* named = std::getenv("TL_BENCH_SOURCE");
    const std::string source = named != nullptr ? named : "";
    const std::filesystem::path path = BenchFile("server.wav");
    double share = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const SoundTime start = SoundNow();
        const std::int64_t before = ProcessCpuNs();
        SoundRecorder recorder(server, source, path.string(), start);
        std::this_thread::sleep_for(10s);
        const SoundReport report = recorder.Stop(SoundNow());
        frames = report.frames;
        const SoundTime lasted = SoundNow() - start;
        share = 100.0 * static_cast<double>(ProcessCpuNs() - before) /
                (1000.0 * static_cast<double>(lasted));
        std::filesystem::remove(path);
    }
    state.counters["core_%"] = share;
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_SoundServerRealTime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
