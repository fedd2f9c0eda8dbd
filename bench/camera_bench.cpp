// The camera window's per-frame pipeline and its drawing, at camera sizes, against a
// memcpy of the same frame as the memory-speed reference.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QSpinBox>
#include <cstring>
#include <map>
#include <memory>

#include "bench/camera_like.h"
#include "bench/ratio_reporter.h"
#include "camera/color_corrections_dialog.h"
#include "camera/main_window.h"
#include "capture/frame_conversion.h"
#include "common/jpeg_codec.h"
#include "common/qt/gui_helpers.h"
#include "common/qt/qimage_adapter.h"

namespace {

using tl::Bitmap;

// Each benchmark takes a synthetic picture from a cache shared by the whole run, so building it
// costs nothing inside the timed loops. The two pipeline benchmarks push copies of it through one
// real form wired to its colour dialog, while the others time a plain copy, a JPEG decode and two
// ways of drawing. Each is registered for three sizes, and main hands the reporter the pairs whose
// times are to be set against each other. The widgets need a live QApplication, so main creates
// that before running anything.
struct Window {
    tl::camera::TForm1 form;
    tl::camera::Tcolorcorrectionsform colors;
    Window() { form.SetColorCorrections(&colors); }
};

// The function-local static delays building the widgets until a benchmark first asks for them, by
// which time main has its QApplication; a namespace-scope object would be built too early.
Window& TheWindow() {
    static Window window;
    return window;
}

const Bitmap& Picture(int width, int height) {
    return tl::bench::SharedCameraLikePicture(width, height);
}

void BM_Memcpy(benchmark::State& state) {
    const Bitmap& source =
        Picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Copying the source gives a target of equal size with its memory already touched, so
    // first-use page faults stay out of the timing.
    Bitmap target = source;
    for (auto _ : state) {
        std::memcpy(target.Data(), source.Data(), source.ByteSize());
        benchmark::ClobberMemory();
    }
}

// The window outlives each run and keeps its settings, so every control is set in both modes;
// otherwise the plain run could inherit the other's filters.
void RunPipeline(benchmark::State& state, bool everything) {
    Window& w = TheWindow();
    w.form.sharpencb->setChecked(everything);
    w.form.motiondetectcb->setChecked(everything);
    w.form.highlightcb->setChecked(everything);
    w.form.mirrorcb->setChecked(everything);
    w.colors.brightspin->setValue(everything ? 10 : 0);
    w.colors.redspin->setValue(everything ? 140 : 128);
    w.colors.huespin->setValue(everything ? 10 : 0);
    w.form.CreateMotionDetector();
    const Bitmap& source =
        Picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    Bitmap frame = source;
    w.form.ProcessFrame(frame);  // the detector takes its first frame as reference
    for (auto _ : state) {
        state.PauseTiming();
        // ProcessFrame gets a mutable frame, so each pass starts again from the untouched source,
        // and the pause keeps this copy out of the result.
        frame = source;
        state.ResumeTiming();
        w.form.ProcessFrame(frame);
        benchmark::DoNotOptimize(frame.Data());
    }
}

void BM_ProcessFrame_Plain(benchmark::State& state) {
    RunPipeline(state, false);
}
void BM_ProcessFrame_Everything(benchmark::State& state) {
    RunPipeline(state, true);
}

void BM_DrawScaled(benchmark::State& state) {
    const Bitmap& source =
        Picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const QImage picture = tl::WrapAsQImage(source.View());
    QImage canvas(891, 716, QImage::Format_RGB32);
    for (auto _ : state) {
        // The painter is made and ended within each iteration, so its setup counts as part of the
        // draw.
        QPainter painter(&canvas);
        tl::DrawScaled(&painter, canvas.rect(), &picture, source.Width(), source.Height());
        benchmark::DoNotOptimize(canvas.bits());
    }
}

// The picture area as the window paints it (891 x 716): a picture larger than the area is
// shrunk once per frame with the frame path's nearest-neighbour stretch, then copied.
void BM_PaintPictureArea(benchmark::State& state) {
    const Bitmap& source =
        Picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Even the smallest size, 1280 x 720, exceeds 891 x 716 both ways, so every case takes the
    // shrinking path.
    tl::camera::TVideoPaintBox box(nullptr);
    box.resize(891, 716);
    box.SetPicture(&source);
    QImage canvas(891, 716, QImage::Format_RGB32);
    for (auto _ : state) {
        box.PictureChanged();  // a new frame each time
        box.render(&canvas);
        benchmark::DoNotOptimize(canvas.bits());
    }
}

// What the draw is set against: decoding the camera's MJPG sample of the same size.
void BM_DecodeMjpg(benchmark::State& state) {
    const Bitmap& source =
        Picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Encoding happens once, outside the loop; only unpacking is timed, into bitmaps reused
    // between iterations.
    const std::vector<std::uint8_t> sample = tl::EncodeJpeg(source.View(), 80);
    tl::capture::FrameConverter converter;
    Bitmap frame, gray;
    for (auto _ : state) {
        converter.Unpack(tl::capture::FourCC('M', 'J', 'P', 'G'), source.Width(), source.Height(),
                         sample.data(), sample.size(), false, frame, gray);
        benchmark::DoNotOptimize(frame.Data());
    }
}

// The first argument is the width, read as range(0), and the second the height, range(1).
#define TL_SIZES \
    ->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Memcpy) TL_SIZES;
BENCHMARK(BM_ProcessFrame_Plain) TL_SIZES;
BENCHMARK(BM_ProcessFrame_Everything) TL_SIZES;
BENCHMARK(BM_DecodeMjpg) TL_SIZES;
BENCHMARK(BM_DrawScaled) TL_SIZES;
BENCHMARK(BM_PaintPictureArea) TL_SIZES;

}  // namespace

int main(int argc, char** argv) {
    // Qt reads the platform when QApplication is constructed, so this must come first; offscreen
    // lets the run work without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    tl::bench::RatioReporter reporter({{"BM_ProcessFrame_Plain", "BM_Memcpy"},
                                       {"BM_ProcessFrame_Everything", "BM_Memcpy"},
                                       {"BM_DrawScaled", "BM_Memcpy"},
                                       {"BM_DrawScaled", "BM_DecodeMjpg"},
                                       {"BM_PaintPictureArea", "BM_DecodeMjpg"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
