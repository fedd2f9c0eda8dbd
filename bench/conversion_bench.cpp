// Camera sample conversion at the common stream sizes. The project's exact conversions
// run beside libyuv on the same buffers (libyuv rounds its own way, so it is the speed
// yardstick, not the reference for the bytes), the plain table method shows what the
// vector path gains, and MJPG decoding through the converter runs beside a bare
// tjDecompress2 of the same sample.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <turbojpeg.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "bench/camera_like.h"
#include "bench/ratio_reporter.h"
#include "capture/conversion_yuv.h"
#include "capture/frame_conversion.h"
#include "common/jpeg_codec.h"

namespace {

using tl::Bitmap;
using tl::PixelFormat;
namespace cap = tl::capture;

// Times YUV and MJPG to 24-bit BGR conversion, with each variant of a layout reading the same
// sample bytes. SamplesFor builds one picture per size, derives all three layouts from it and
// keeps them in a cache that the benchmarks read by reference. The project variants go through
// Unpack and its FrameConverter, while the table, libyuv and bare variants call their routine
// directly. Sample building and allocation by the benchmarks happen before the timed loops. After
// the runs, RatioReporter divides each project or table time by its reference at the same
// arguments.
struct Samples {
    std::vector<std::uint8_t> yuy2;
    std::vector<std::uint8_t> i420;
    std::vector<std::uint8_t> jpeg;
};

// Camera-like pictures in each layout, made once per size.
const Samples& SamplesFor(int width, int height) {
    // A map never moves its elements, so a reference handed out for one size stays valid when
    // other sizes are added later.
    static std::map<std::pair<int, int>, Samples> cache;
    auto it = cache.find({width, height});
    if (it != cache.end()) {
        return it->second;
    }
    const Bitmap picture = tl::bench::CameraLikePicture(width, height);
    std::vector<std::uint8_t> argb(static_cast<std::size_t>(4 * width) * height);
    // The names of libyuv give the channels from the high byte down, so its RGB24 is B, G, R in
    // memory, the same order as Bgr24. ARGB is the common source for both YUV layouts.
    libyuv::RGB24ToARGB(picture.Data(), static_cast<int>(picture.Stride()), argb.data(), 4 * width,
                        width, height);
    Samples s;
    // YUY2 packs two pixels into four bytes, hence 2 * width bytes per row with no padding.
    s.yuy2.resize(static_cast<std::size_t>(2 * width) * height);
    libyuv::ARGBToYUY2(argb.data(), 4 * width, s.yuy2.data(), 2 * width, width, height);
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    // A full luma plane is followed by two chroma planes of a quarter each. At 1280 x 720 luma is
    // 921600 bytes, U starts at 921600, V at 1152000, and the total is 1382400. The halved sizes
    // need an even width and height.
    s.i420.resize(luma * 3 / 2);
    std::uint8_t* u = s.i420.data() + luma;
    std::uint8_t* v = u + luma / 4;
    libyuv::ARGBToI420(argb.data(), 4 * width, s.i420.data(), width, u, width / 2, v, width / 2,
                       width, height);
    s.jpeg = tl::EncodeJpeg(picture.View(), 80);
    return cache.emplace(std::make_pair(width, height), std::move(s)).first->second;
}

int Width(const benchmark::State& state) {
    return static_cast<int>(state.range(0));
}
int Height(const benchmark::State& state) {
    return static_cast<int>(state.range(1));
}

// Shared body of the project variants. The converter and both bitmaps live outside the loop, so
// their construction is not timed and whatever they hold carries over from one iteration to the
// next.
void Unpack(benchmark::State& state, std::uint32_t fourcc, const std::vector<std::uint8_t>& s) {
    cap::FrameConverter converter;
    Bitmap frame(Width(state), Height(state), PixelFormat::Bgr24);
    Bitmap gray;
    for (auto _ : state) {
        const auto result = converter.Unpack(fourcc, Width(state), Height(state), s.data(),
                                             s.size(), false, frame, gray);
        benchmark::DoNotOptimize(result);
        // Makes the compiler treat the pixels as read, so the writes into the frame can't be
        // dropped as unused.
        benchmark::ClobberMemory();
    }
}

void BM_Yuy2_Project(benchmark::State& state) {
    // The argument is evaluated before Unpack starts its loop, so making the sample on first use
    // of a size does not count.
    Unpack(state, cap::kFourCCYuy2, SamplesFor(Width(state), Height(state)).yuy2);
}

void BM_Yuy2_Table(benchmark::State& state) {
    const auto& s = SamplesFor(Width(state), Height(state)).yuy2;
    Bitmap frame(Width(state), Height(state), PixelFormat::Bgr24);
    for (auto _ : state) {
        // Calls the conversion itself with the path forced to Table, so no FrameConverter is
        // involved.
        cap::PackedYuvToBgr24(s.data(), 2 * Width(state), frame.View(), cap::YuvPath::Table);
        benchmark::ClobberMemory();
    }
}

// libyuv has no direct YUY2 to 24-bit routine: ARGB one row at a time into a small
// buffer that stays in cache, then packed down into the Frame bitmap's row.
void BM_Yuy2_Libyuv(benchmark::State& state) {
    const int width = Width(state);
    const int height = Height(state);
    const auto& s = SamplesFor(width, height).yuy2;
    Bitmap frame(width, height, PixelFormat::Bgr24);
    // One row of four-byte pixels, 7680 bytes at a width of 1920, overwritten for every row of the
    // frame.
    std::vector<std::uint8_t> argbRow(static_cast<std::size_t>(4 * width));
    for (auto _ : state) {
        for (int y = 0; y < height; ++y) {
            // A height of 1 limits the call to a single row. At width 1920 row y starts y * 3840
            // bytes into the sample.
            libyuv::YUY2ToARGB(s.data() + static_cast<std::ptrdiff_t>(y) * 2 * width, 2 * width,
                               argbRow.data(), 4 * width, width, 1);
            libyuv::ARGBToRGB24(argbRow.data(), 4 * width, frame.ScanLine(y),
                                static_cast<int>(frame.Stride()), width, 1);
        }
        benchmark::ClobberMemory();
    }
}

void BM_I420_Project(benchmark::State& state) {
    Unpack(state, cap::kFourCCI420, SamplesFor(Width(state), Height(state)).i420);
}

void BM_I420_Table(benchmark::State& state) {
    const int width = Width(state);
    const int height = Height(state);
    const auto& s = SamplesFor(width, height).i420;
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    Bitmap frame(width, height, PixelFormat::Bgr24);
    for (auto _ : state) {
        // The plane offsets must match the layout made in SamplesFor: U right after the luma, V a
        // quarter of the luma further on.
        cap::PlanarYuvToBgr24(s.data(), s.data() + luma, s.data() + luma + luma / 4, frame.View(),
                              cap::YuvPath::Table);
        benchmark::ClobberMemory();
    }
}

void BM_I420_Libyuv(benchmark::State& state) {
    const int width = Width(state);
    const int height = Height(state);
    const auto& s = SamplesFor(width, height).i420;
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    Bitmap frame(width, height, PixelFormat::Bgr24);
    for (auto _ : state) {
        // I420 does have a direct 24-bit routine, so one call converts the whole frame without a
        // row buffer.
        libyuv::I420ToRGB24(s.data(), width, s.data() + luma, width / 2, s.data() + luma + luma / 4,
                            width / 2, frame.Data(), static_cast<int>(frame.Stride()), width,
                            height);
        benchmark::ClobberMemory();
    }
}

void BM_Mjpg_Project(benchmark::State& state) {
    Unpack(state, cap::kFourCCMjpg, SamplesFor(Width(state), Height(state)).jpeg);
}

void BM_Mjpg_Bare(benchmark::State& state) {
    const int width = Width(state);
    const int height = Height(state);
    const auto& jpeg = SamplesFor(width, height).jpeg;
    // Created once and reused, so the loop times decoding without the setup of the decompressor.
    tjhandle handle = tjInitDecompress();
    Bitmap frame(width, height, PixelFormat::Bgr24);
    for (auto _ : state) {
        tjDecompress2(handle, jpeg.data(), jpeg.size(), frame.Data(), width,
                      static_cast<int>(frame.Stride()), height, TJPF_BGR, 0);
        benchmark::ClobberMemory();
    }
    tjDestroy(handle);
}

// Chained onto BENCHMARK(...): the first argument is read by Width, the second by Height, and both
// become part of the reported name.
#define TL_YUV_SIZES \
    ->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Yuy2_Libyuv) TL_YUV_SIZES;
BENCHMARK(BM_Yuy2_Project) TL_YUV_SIZES;
BENCHMARK(BM_Yuy2_Table) TL_YUV_SIZES;
BENCHMARK(BM_I420_Libyuv) TL_YUV_SIZES;
BENCHMARK(BM_I420_Project) TL_YUV_SIZES;
BENCHMARK(BM_I420_Table) TL_YUV_SIZES;
// The MJPG pair runs at one size, which must be the same for both or no ratio can be matched.
BENCHMARK(BM_Mjpg_Bare)->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mjpg_Project)->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Each pair is subject, then reference, spelled like the functions above. A subject of 3 ms
    // against a reference of 2 ms prints 1.500, so values below 1 mean the subject is faster. If a
    // filter leaves out the reference, its ratio line is not printed.
    tl::bench::RatioReporter reporter({{"BM_Yuy2_Project", "BM_Yuy2_Libyuv"},
                                       {"BM_Yuy2_Table", "BM_Yuy2_Libyuv"},
                                       {"BM_I420_Project", "BM_I420_Libyuv"},
                                       {"BM_I420_Table", "BM_I420_Libyuv"},
                                       {"BM_Mjpg_Project", "BM_Mjpg_Bare"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
