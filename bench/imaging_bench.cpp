// Per-frame cost of the pixel operations and the motion detector, each set against a
// plain memcpy of a picture of the same size: the memory-speed floor of one pass.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/camera_like.h"
#include "imaging/color_adjust.h"
#include "imaging/motion_detect.h"
#include "imaging/pixel_ops.h"
#include "imaging/simd_level.h"

namespace {

using tl::Bitmap;
using tl::PixelFormat;
namespace im = tl::imaging;

const Bitmap& Picture(int width, int height, PixelFormat format) {
    static std::map<std::pair<int, int>, Bitmap> cache;
    const auto key = std::make_pair(width, static_cast<int>(format));
    auto it = cache.find(key);
    if (it == cache.end()) {
        it = cache.emplace(key, tl::bench::CameraLikePicture(width, height, format)).first;
    }
    return it->second;
}

int W(const benchmark::State& s) {
    return static_cast<int>(s.range(0));
}
int H(const benchmark::State& s) {
    return static_cast<int>(s.range(1));
}

void Memcpy(benchmark::State& state, PixelFormat format) {
    const Bitmap& src = Picture(W(state), H(state), format);
    Bitmap dst(src.Width(), src.Height(), format);
    for (auto _ : state) {
        std::memcpy(dst.Data(), src.Data(), src.ByteSize());
        benchmark::DoNotOptimize(dst.Data());
        benchmark::ClobberMemory();
    }
}
void BM_Memcpy24(benchmark::State& state) {
    Memcpy(state, PixelFormat::Bgr24);
}
void BM_Memcpy32(benchmark::State& state) {
    Memcpy(state, PixelFormat::Bgra32);
}

void BM_Sharpen24(benchmark::State& state) {
    const Bitmap& src = Picture(W(state), H(state), PixelFormat::Bgr24);
    Bitmap dst;
    for (auto _ : state) {
        benchmark::DoNotOptimize(im::Sharpen(src.View(), dst, 2.0f));
    }
}

// The in-place operations get a fresh copy of the picture before every timed call.
template <typename Op>
void InPlace(benchmark::State& state, PixelFormat format, Op op) {
    const Bitmap& src = Picture(W(state), H(state), format);
    Bitmap work = src;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.Data(), src.Data(), src.ByteSize());
        state.ResumeTiming();
        op(work);
        benchmark::DoNotOptimize(work.Data());
        benchmark::ClobberMemory();
    }
}

void BM_Grayscale24(benchmark::State& state) {
    InPlace(state, PixelFormat::Bgr24, [](Bitmap& b) { im::Grayscale(b.View()); });
}

void BM_Levels32(benchmark::State& state) {
    InPlace(state, PixelFormat::Bgra32, [](Bitmap& b) {
        im::TLUT8 table;
        im::BuildLevelsLUT({10, 20, 0, 0, 127, 255, 0, 255}, table);
        im::ApplyLUT(&b, &b, table);
    });
}

void BM_Balance32(benchmark::State& state) {
    InPlace(state, PixelFormat::Bgra32, [](Bitmap& b) {
        im::TLUT8 red, green, blue;
        im::BuildBalanceLUT(red, 150);
        im::BuildBalanceLUT(green, 128);
        im::BuildBalanceLUT(blue, 90);
        im::ApplyBalanceLUTs(&b, &b, red, green, blue);
    });
}

// Saturation down (the scaled branch) and up (the added one) take different steps.
void BM_AdjustHSL32(benchmark::State& state) {
    InPlace(state, PixelFormat::Bgra32, [](Bitmap& b) { im::AdjustHSL(&b, &b, 20, -30, 10); });
}
void BM_AdjustHSLSatUp32(benchmark::State& state) {
    InPlace(state, PixelFormat::Bgra32, [](Bitmap& b) { im::AdjustHSL(&b, &b, -20, 40, -10); });
}

// Two frames that differ in a moving square and in sensor noise, fed in turn, each
// followed by painting the mask into the shown frame, as the pipeline does.
void BM_MotionFeed24(benchmark::State& state) {
    const Bitmap& a = Picture(W(state), H(state), PixelFormat::Bgr24);
    Bitmap b = a;
    for (int y = b.Height() / 3; y < b.Height() / 2; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = b.Width() / 4; x < b.Width() / 2; ++x) {
            row[3 * x + 2] = static_cast<std::uint8_t>(row[3 * x + 2] + 90);
        }
    }
    Bitmap frames[2] = {a, b};
    Bitmap shown = a;
    im::TMotionDetect_bmp detector;
    detector.initialize(frames[0]);
    int i = 0;
    for (auto _ : state) {
        Bitmap& frame = frames[++i & 1];
        detector.feedFrame(frame);
        detector.getImage(shown, false);
        benchmark::DoNotOptimize(shown.Data());
    }
}

#define TL_SIZES \
    ->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Memcpy24) TL_SIZES;
BENCHMARK(BM_Memcpy32) TL_SIZES;
BENCHMARK(BM_Sharpen24) TL_SIZES;
BENCHMARK(BM_Grayscale24) TL_SIZES;
BENCHMARK(BM_Levels32) TL_SIZES;
BENCHMARK(BM_Balance32) TL_SIZES;
BENCHMARK(BM_AdjustHSL32) TL_SIZES;
BENCHMARK(BM_AdjustHSLSatUp32) TL_SIZES;
BENCHMARK(BM_MotionFeed24) TL_SIZES;

// Prints each operation in milliseconds and as a multiple of the memcpy of a picture of
// the same size and format, using the medians when the run has repetitions. Both wall
// and CPU time are shown: on a shared machine the wall time also counts the time the
// thread waited for a core.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const Times t{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            if (run.run_type == Run::RT_Iteration) {
                plain_[run.run_name.str()] = t;
            } else if (run.aggregate_name == "median") {
                median_[run.run_name.str()] = t;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto& times = median_.empty() ? plain_ : median_;
        std::printf("\n%-26s %9s %9s %10s %10s\n", "operation", "wall ms", "cpu ms", "x memcpy",
                    "(cpu)");
        for (const auto& [name, t] : times) {
            if (name.rfind("BM_Memcpy", 0) == 0) {
                continue;
            }
            // Names end in 24/<w>/<h> or 32/<w>/<h>; the digits pick the memcpy.
            const auto slash = name.find('/');
            const std::string reference =
                "BM_Memcpy" + name.substr(slash - 2, 2) + name.substr(slash);
            const auto it = times.find(reference);
            if (it != times.end()) {
                std::printf("%-26s %9.3f %9.3f %10.2f %10.2f\n", name.c_str(), t.wall, t.cpu,
                            t.wall / it->second.wall, t.cpu / it->second.cpu);
            }
        }
        for (const auto& [name, t] : times) {
            if (name.rfind("BM_Memcpy", 0) == 0) {
                std::printf("%-26s %9.3f %9.3f %10s\n", name.c_str(), t.wall, t.cpu, "(reference)");
            }
        }
    }

  private:
    struct Times {
        double wall, cpu;
    };
    std::map<std::string, Times> plain_;
    std::map<std::string, Times> median_;
};

}  // namespace

// --simd=plain|avx2 caps the vector paths, to time what a processor without AVX-512 (or
// without AVX2) would run; the default is the best this processor has.
int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--simd=plain") {
            im::LimitSimdLevel(im::SimdLevel::None);
        } else if (arg == "--simd=avx2") {
            im::LimitSimdLevel(im::SimdLevel::Avx2);
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
