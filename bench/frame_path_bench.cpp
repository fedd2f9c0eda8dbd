// The whole frame path of the camera window without the window, at 1080p and 4K: the
// decode of a camera's MJPG sample, every effect of the pipeline (zoom, sharpen, motion
// with highlight, gray, the three colour corrections, mirror) and the hand-over to a
// recording at 1920 x 1080, on one thread and with the band helper. The decode alone
// and the nearest-neighbour stretches (the zoom's, the recording's and the picture
// area's shrink) are measured beside it.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "bench/camera_like.h"
#include "camera/frame_pipeline.h"
#include "camera/recording_picture.h"
#include "capture/frame_conversion.h"
#include "common/jpeg_codec.h"
#include "imaging/band_pool.h"
#include "imaging/motion_detect.h"
#include "imaging/stretch.h"
#include "imaging/zoom.h"

namespace {

using tl::Bitmap;
using tl::PixelFormat;

int W(const benchmark::State& s) {
    return static_cast<int>(s.range(0));
}
int H(const benchmark::State& s) {
    return static_cast<int>(s.range(1));
}

// A camera's MJPG sample of a camera-like picture (quality 80, as the simulated camera).
const std::vector<std::uint8_t>& Sample(int width, int height) {
    static std::map<std::pair<int, int>, std::vector<std::uint8_t>> cache;
    auto& sample = cache[{width, height}];
    if (sample.empty()) {
        sample = tl::EncodeJpeg(tl::bench::CameraLikePicture(width, height).View(), 80);
    }
    return sample;
}

void BM_Decode(benchmark::State& state) {
    const auto& sample = Sample(W(state), H(state));
    tl::capture::FrameConverter converter;
    Bitmap frame, gray;
    for (auto _ : state) {
        converter.Unpack(tl::capture::FourCC('M', 'J', 'P', 'G'), W(state), H(state), sample.data(),
                         sample.size(), false, frame, gray);
        benchmark::DoNotOptimize(frame.Data());
    }
}

void WholePath(benchmark::State& state, bool bands) {
    const auto& sample = Sample(W(state), H(state));
    tl::capture::FrameConverter converter;
    tl::imaging::BandPool pool(1);
    tl::camera::FramePipeline pipeline(bands ? &pool : nullptr);
    tl::imaging::TMotionDetect_bmp detector;
    tl::camera::FrameSettings settings;
    settings.zoom = true;
    settings.zoomamt = 1.1f;
    settings.sharpen = true;
    settings.motion = true;
    settings.highlight = true;
    settings.detector = &detector;
    settings.motionNeedsInit = true;
    settings.grayscale = true;
    settings.mirror = true;
    settings.colorCorrections = true;
    settings.brightness = 10;
    settings.red = 140;
    settings.hue = 10;
    Bitmap recorded;
    tl::camera::FrameHooks hooks;
    hooks.motionInitialized = [&] { settings.motionNeedsInit = false; };
    hooks.afterMotionEvents = [](tl::camera::FrameSettings&) { return true; };
    hooks.record = [&](const Bitmap& frame, bool) {
        // Index 4 of the output sizes: 1920 x 1080.
        tl::camera::MakeRecordingPicture(frame.View(), 4, 80, recorded);
    };
    Bitmap frame, gray;
    for (auto _ : state) {
        converter.Unpack(tl::capture::FourCC('M', 'J', 'P', 'G'), W(state), H(state), sample.data(),
                         sample.size(), false, frame, gray);
        tl::camera::FrameSettings s = settings;
        pipeline.Process(frame, s, hooks);
        benchmark::DoNotOptimize(recorded.Data());
    }
}

void BM_WholePath_OneThread(benchmark::State& state) {
    WholePath(state, false);
}
void BM_WholePath_Bands(benchmark::State& state) {
    WholePath(state, true);
}

// The one nearest-neighbour stretch: the zoom (a centre crop stretched back over the
// frame), the recording's resize to 1920 x 1080, and the shrink into a picture area of
// 891 x 501.
void BM_StretchZoom(benchmark::State& state) {
    Bitmap frame = tl::bench::CameraLikePicture(W(state), H(state));
    Bitmap scratch;
    for (auto _ : state) {
        tl::imaging::ApplyZoom(frame, 2.0f, scratch);
        benchmark::DoNotOptimize(frame.Data());
    }
}
void BM_StretchRecording(benchmark::State& state) {
    const Bitmap frame = tl::bench::CameraLikePicture(W(state), H(state));
    Bitmap picture(1920, 1080, PixelFormat::Bgr24);
    for (auto _ : state) {
        tl::imaging::StretchNearest(frame.View(), picture.View());
        benchmark::DoNotOptimize(picture.Data());
    }
}
void BM_StretchPictureArea(benchmark::State& state) {
    const Bitmap frame = tl::bench::CameraLikePicture(W(state), H(state));
    Bitmap picture(891, 501, PixelFormat::Bgr24);
    for (auto _ : state) {
        tl::imaging::StretchNearest(frame.View(), picture.View());
        benchmark::DoNotOptimize(picture.Data());
    }
}

#define TL_SIZES ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Decode) TL_SIZES;
BENCHMARK(BM_WholePath_OneThread) TL_SIZES;
BENCHMARK(BM_WholePath_Bands) TL_SIZES->UseRealTime();
BENCHMARK(BM_StretchZoom) TL_SIZES;
BENCHMARK(BM_StretchRecording) TL_SIZES;
BENCHMARK(BM_StretchPictureArea) TL_SIZES;

}  // namespace

BENCHMARK_MAIN();
