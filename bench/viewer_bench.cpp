// Frame scanning of a large MJPEG stream of 1080p JPEGs held in the page cache: counting
// its frames and reaching one frame (the first, the middle, the last), by the plain walk
// (one 2 MiB window per frame), by the forward scan without remembered offsets, and with
// the file's offsets remembered from a first count. Goals: counting at 3.5 GB/s or more;
// the last frame of a counted 1 GB file reached in under 20 ms, the same as the first; so
// too in a stream of two-byte frames, where the index keeps only one end per 8 KiB.
//
// The stream is made by the benchmark (TL_VIEWER_BENCH_MB megabytes, default 1024) in the
// temporary folder and removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/camera_like.h"
#include "common/jpeg_codec.h"
#include "tests/viewer/frame_scan_reference.h"
#include "viewer/frame_scan.h"

namespace {

using namespace tl::viewer;

class BenchStream {
  public:
    BenchStream() {
        const char* mb = std::getenv("TL_VIEWER_BENCH_MB");
        const std::int64_t size = (mb != nullptr ? std::atoll(mb) : 1024) * 1024 * 1024;
        path_ = (std::filesystem::temp_directory_path() /
                 ("tarnlight-viewer-bench-" + std::to_string(::getpid()) + ".mjpeg"))
                    .string();
        // A handful of different 1080p pictures: the same camera scene with the square
        // shifted, so frames differ in length as recorded ones do.
        std::vector<std::vector<std::uint8_t>> jpegs;
        tl::Bitmap picture = tl::bench::CameraLikePicture(1920, 1080);
        for (int shift = 0; shift < 8; ++shift) {
            for (int y = 0; y < picture.Height(); y += 7) {
                picture.ScanLine(y)[(shift * 97) % (picture.Width() * 3)] ^= 0x5A;
            }
            jpegs.push_back(tl::EncodeJpeg(picture.View(), 80));
        }
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        std::int64_t written = 0;
        for (std::size_t i = 0; written < size; ++i) {
            const auto& jpeg = jpegs[i % jpegs.size()];
            out.write(reinterpret_cast<const char*>(jpeg.data()),
                      static_cast<std::streamsize>(jpeg.size()));
            written += static_cast<std::int64_t>(jpeg.size());
            ++frames_;
        }
        bytes_ = written;
        out.close();
        // Into the page cache.
        reference::WalkFile(path_);
    }
    ~BenchStream() { std::filesystem::remove(path_); }

    const std::string& Path() const { return path_; }
    std::int64_t Bytes() const { return bytes_; }
    std::int32_t Frames() const { return frames_; }

    // Frame 1, the middle frame or the last one for the arguments 0, 1 and 2.
    std::int32_t FrameFor(std::int64_t which) const {
        return which == 0 ? 1 : which == 1 ? frames_ / 2 : frames_;
    }

  private:
    std::string path_;
    std::int64_t bytes_ = 0;
    std::int32_t frames_ = 0;
};

const BenchStream& Stream() {
    static BenchStream stream;
    return stream;
}

void ReportBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * Stream().Bytes());
    state.counters["frames"] = Stream().Frames();
}

void BM_CountFrames_PlainWalk(benchmark::State& state) {
    for (auto _ : state) {
        if (reference::WalkFile(Stream().Path()) != Stream().Frames()) {
            state.SkipWithError("wrong count");
        }
    }
    ReportBytes(state);
}

void BM_CountFrames_Scan(benchmark::State& state) {
    for (auto _ : state) {
        if (CountFrames(Stream().Path(), nullptr) != Stream().Frames()) {
            state.SkipWithError("wrong count");
        }
    }
    ReportBytes(state);
}

void BM_CountFrames_Remembered(benchmark::State& state) {
    FrameIndexCache cache;
    CountFrames(Stream().Path(), &cache);
    for (auto _ : state) {
        if (CountFrames(Stream().Path(), &cache) != Stream().Frames()) {
            state.SkipWithError("wrong count");
        }
    }
}

// The time from a request for frame N to its bytes in memory, ready to be decoded.
void ReachFrame(benchmark::State& state, FrameIndexCache* cache) {
    const std::int32_t target = Stream().FrameFor(state.range(0));
    for (auto _ : state) {
        FrameWalker walker(Stream().Path(), cache);
        walker.SkipTo(target);
        const FrameRead read = walker.ReadNextFrame();
        if (!read.found || read.number != target) {
            state.SkipWithError("wrong frame");
        }
        benchmark::DoNotOptimize(read.bytes.data());
    }
    state.counters["frame"] = target;
}

void BM_ReachFrame_PlainWalk(benchmark::State& state) {
    const std::int32_t target = Stream().FrameFor(state.range(0));
    for (auto _ : state) {
        std::int64_t offset = -1;
        reference::WalkFile(Stream().Path(), target, &offset);
        benchmark::DoNotOptimize(offset);
    }
    state.counters["frame"] = target;
}

void BM_ReachFrame_Scan(benchmark::State& state) {
    ReachFrame(state, nullptr);
}

void BM_ReachFrame_Remembered(benchmark::State& state) {
    FrameIndexCache cache;
    CountFrames(Stream().Path(), &cache);
    ReachFrame(state, &cache);
}

// The worst case for the index, a stream of two-byte frames (FF D9 pairs): it keeps one
// mark per 8 KiB, so reaching a frame scans up to 4096 frames from the mark before it.
// 256 MiB, 134 million frames; the index holds 0.2 % of that.
class TwoByteStream {
  public:
    TwoByteStream() {
        path_ = (std::filesystem::temp_directory_path() /
                 ("tarnlight-viewer-bench-ffd9-" + std::to_string(::getpid()) + ".mjpeg"))
                    .string();
        std::vector<std::uint8_t> chunk(1 << 20);
        for (std::size_t i = 0; i < chunk.size(); i += 2) {
            chunk[i] = 0xFF;
            chunk[i + 1] = 0xD9;
        }
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 256; ++i) {
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(chunk.size()));
        }
        frames_ = 256 * static_cast<std::int32_t>(chunk.size() / 2);
    }
    ~TwoByteStream() { std::filesystem::remove(path_); }
    const std::string& Path() const { return path_; }
    std::int32_t Frames() const { return frames_; }

  private:
    std::string path_;
    std::int32_t frames_ = 0;
};

void BM_ReachFrame_TwoByteFrames(benchmark::State& state) {
    static TwoByteStream stream;
    FrameIndexCache cache;
    if (CountFrames(stream.Path(), &cache) != stream.Frames()) {
        state.SkipWithError("wrong count");
        return;
    }
    // The last frame, and one just before a mark (the longest scan from the mark before).
    const std::int32_t target = state.range(0) == 0 ? stream.Frames() : stream.Frames() / 2 - 1;
    for (auto _ : state) {
        FrameWalker walker(stream.Path(), &cache);
        walker.SkipTo(target);
        const FrameRead read = walker.ReadNextFrame();
        if (!read.found || read.number != target) {
            state.SkipWithError("wrong frame");
        }
        benchmark::DoNotOptimize(read.bytes.data());
    }
    state.counters["frame"] = target;
}

// Decoding one 1080p frame of the stream, the other per-frame cost of playback.
void BM_Decode1080pFrame(benchmark::State& state) {
    FrameWalker walker(Stream().Path(), nullptr);
    const FrameRead read = walker.ReadNextFrame();
    const std::vector<std::uint8_t> frame(read.bytes.begin(), read.bytes.end());
    tl::JpegDecoder decoder;
    tl::Bitmap picture;
    for (auto _ : state) {
        decoder.Decode(frame.data(), frame.size(), picture);
        benchmark::DoNotOptimize(picture.Data());
    }
}

BENCHMARK(BM_CountFrames_PlainWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_CountFrames_Scan)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_CountFrames_Remembered)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReachFrame_PlainWalk)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReachFrame_Scan)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReachFrame_Remembered)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReachFrame_TwoByteFrames)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_Decode1080pFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
