// The project's JPEG layer against bare TurboJPEG calls on the same buffers. The layer
// must add no copies: its time should stay within a few percent of the bare call.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <map>
#include <string>
#include <vector>

#include "bench/camera_like.h"
#include "bench/ratio_reporter.h"
#include "common/jpeg_codec.h"

namespace {

using tl::Bitmap;

// Times JPEG encoding and decoding at quality 80, once through the project's classes and once
// through plain library calls. Picture supplies the shared bitmap that both encoders read, and
// Jpeg compresses that bitmap once to give both decoders the same stream. Codec objects and
// handles are made before each timed loop and reused in it. The reporter in main then pairs the
// project times with the bare ones.
const Bitmap& Picture(int width, int height) {
    return tl::bench::SharedCameraLikePicture(width, height);
}

// The width alone is the key, which tells the two registered sizes, 1280 and 1920, apart.
const std::vector<std::uint8_t>& Jpeg(int width, int height) {
    static std::map<int, std::vector<std::uint8_t>> cache;
    auto it = cache.find(width);
    if (it == cache.end()) {
        it = cache.emplace(width, tl::EncodeJpeg(Picture(width, height).View(), 80)).first;
    }
    return it->second;
}

void BM_Encode_Project(benchmark::State& state) {
    const Bitmap& picture =
        Picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    tl::JpegEncoder encoder;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.Encode(picture.View(), 80).data());
    }
}

void BM_Encode_Bare(benchmark::State& state) {
    const Bitmap& picture =
        Picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    tjhandle handle = tjInitCompress();
    // The worst-case size for these dimensions at 4:2:0, so any result fits the buffer allocated
    // here.
    unsigned long capacity = tjBufSize(picture.Width(), picture.Height(), TJSAMP_420);
    std::vector<unsigned char> out(capacity);
    for (auto _ : state) {
        unsigned char* dest = out.data();
        // tjCompress2 writes the compressed length back into size, so each iteration starts again
        // from the full capacity. TJFLAG_NOREALLOC keeps the library writing into out instead of
        // allocating its own buffer.
        unsigned long size = capacity;
        tjCompress2(handle, picture.Data(), picture.Width(), static_cast<int>(picture.Stride()),
                    picture.Height(), TJPF_BGR, &dest, &size, TJSAMP_420, 80, TJFLAG_NOREALLOC);
        benchmark::DoNotOptimize(dest);
    }
    tjDestroy(handle);
}

void BM_Decode_Project(benchmark::State& state) {
    const auto& jpeg = Jpeg(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    tl::JpegDecoder decoder;
    // Starts empty, and Decode is given no dimensions, whereas the bare variant allocates its
    // bitmap up front.
    Bitmap into;
    for (auto _ : state) {
        decoder.Decode(jpeg.data(), jpeg.size(), into);
        benchmark::DoNotOptimize(into.Data());
    }
}

void BM_Decode_Bare(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto& jpeg = Jpeg(width, height);
    tjhandle handle = tjInitDecompress();
    Bitmap into(width, height, tl::PixelFormat::Bgr24);
    for (auto _ : state) {
        // The stride is passed because rows may be longer than 3 * width. TJPF_BGR matches the
        // Bgr24 layout.
        tjDecompress2(handle, jpeg.data(), jpeg.size(), into.Data(), width,
                      static_cast<int>(into.Stride()), height, TJPF_BGR, 0);
        benchmark::DoNotOptimize(into.Data());
    }
    tjDestroy(handle);
}

#define TL_SIZES ->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Encode_Bare) TL_SIZES;
BENCHMARK(BM_Encode_Project) TL_SIZES;
BENCHMARK(BM_Decode_Bare) TL_SIZES;
BENCHMARK(BM_Decode_Project) TL_SIZES;

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // A printed ratio of 1.030 means the project's layer took 3 percent longer than the bare call.
    tl::bench::RatioReporter reporter(
        {{"BM_Encode_Project", "BM_Encode_Bare"}, {"BM_Decode_Project", "BM_Decode_Bare"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
