// Recording costs. The writer compresses and appends each picture on its own thread; its
// per-picture work must stay within 10 % of a bare TurboJPEG call on the same buffer (the
// rest is one write to the file). The GUI thread's share is the stretch of each frame to
// the output size, measured as a multiple of a plain memcpy of the stretched picture.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "bench/camera_like.h"
#include "bench/ratio_reporter.h"
#include "camera/frame_writer.h"
#include "camera/stream_file.h"
#include "imaging/stretch.h"

namespace {

using tl::Bitmap;

// The output sizes with the quality each is recorded at.
#define TL_OUTPUT_SIZES          \
    ->Args({960, 540, 80})       \
        ->Args({1920, 1080, 70}) \
        ->Args({3840, 2160, 60}) \
        ->Unit(benchmark::kMillisecond)

void BM_WriterPicture_Project(benchmark::State& state) {
    const Bitmap& picture = tl::bench::SharedCameraLikePicture(static_cast<int>(state.range(0)),
                                                               static_cast<int>(state.range(1)));
    // /dev/null takes the write, so the disk does not enter the figure.
    tl::camera::UniqueFd sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    tl::camera::StreamAppender appender(sink.Get());
    const int quality = static_cast<int>(state.range(2));
    for (auto _ : state) {
        benchmark::DoNotOptimize(appender.Append(picture.View(), quality));
    }
    if (appender.Lost() != 0) {
        state.SkipWithError(appender.FirstError().c_str());
    }
}

void BM_WriterPicture_Bare(benchmark::State& state) {
    const Bitmap& picture = tl::bench::SharedCameraLikePicture(static_cast<int>(state.range(0)),
                                                               static_cast<int>(state.range(1)));
    tjhandle handle = tjInitCompress();
    const unsigned long capacity = tjBufSize(picture.Width(), picture.Height(), TJSAMP_420);
    std::vector<unsigned char> out(capacity);
    const int quality = static_cast<int>(state.range(2));
    for (auto _ : state) {
        unsigned char* dest = out.data();
        unsigned long size = capacity;
        tjCompress2(handle, picture.Data(), picture.Width(), static_cast<int>(picture.Stride()),
                    picture.Height(), TJPF_BGR, &dest, &size, TJSAMP_420, quality,
                    TJFLAG_NOREALLOC);
        benchmark::DoNotOptimize(dest);
    }
    tjDestroy(handle);
}

// A 1280 x 720 camera frame stretched to each output size, as the recording step does.
void BM_RecordStretch(benchmark::State& state) {
    const Bitmap& frame = tl::bench::SharedCameraLikePicture(1280, 720);
    Bitmap picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                   tl::PixelFormat::Bgr24);
    for (auto _ : state) {
        tl::imaging::StretchNearest(frame.View(), picture.View());
        benchmark::DoNotOptimize(picture.Data());
    }
}

void BM_RecordStretchMemcpy(benchmark::State& state) {
    const Bitmap& source = tl::bench::SharedCameraLikePicture(static_cast<int>(state.range(0)),
                                                              static_cast<int>(state.range(1)));
    Bitmap picture(source.Width(), source.Height(), tl::PixelFormat::Bgr24);
    for (auto _ : state) {
        std::memcpy(picture.Data(), source.Data(), picture.ByteSize());
        benchmark::DoNotOptimize(picture.Data());
    }
}

BENCHMARK(BM_WriterPicture_Bare) TL_OUTPUT_SIZES;
BENCHMARK(BM_WriterPicture_Project) TL_OUTPUT_SIZES;
BENCHMARK(BM_RecordStretchMemcpy) TL_OUTPUT_SIZES;
BENCHMARK(BM_RecordStretch) TL_OUTPUT_SIZES;

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tl::bench::RatioReporter reporter({{"BM_WriterPicture_Project", "BM_WriterPicture_Bare"},
                                       {"BM_RecordStretch", "BM_RecordStretchMemcpy"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
