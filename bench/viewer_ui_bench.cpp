// The per-frame cost of playback at 1080p: decoding one frame and drawing it scaled into
// the picture area, and the rate of the real window playing a 1080p stream at
// "Unlimited" on the offscreen platform. Goal: "Unlimited" plays 1080p at 100 fps or more.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QStatusBar>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/camera_like.h"
#include "common/jpeg_codec.h"
#include "common/qt/gui_helpers.h"
#include "common/qt/qimage_adapter.h"
#include "viewer/viewer_window.h"

namespace {

const std::vector<std::uint8_t>& Jpeg1080p() {
    static const std::vector<std::uint8_t> jpeg =
        tl::EncodeJpeg(tl::bench::SharedCameraLikePicture(1920, 1080).View(), 80);
    return jpeg;
}

void BM_DecodeAndDraw1080p(benchmark::State& state) {
    tl::JpegDecoder decoder;
    tl::Bitmap picture;
    // The picture area of the window at its designed size.
    QImage area(1070, 664, QImage::Format_RGB32);
    (void)Jpeg1080p();  // made before the clock runs
    for (auto _ : state) {
        decoder.Decode(Jpeg1080p().data(), Jpeg1080p().size(), picture);
        QPainter painter(&area);
        const QImage wrapped = tl::WrapAsQImage(picture.View());
        tl::DrawScaled(&painter, area.rect(), &wrapped, picture.Width(), picture.Height());
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The window itself: frames shown per second while it plays a 1080p stream at
// "Unlimited", painting included.
void BM_WindowPlaysUnlimited1080p(benchmark::State& state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "tarnlight-viewer-ui-bench.mjpeg").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 50; ++i) {
            out.write(reinterpret_cast<const char*>(Jpeg1080p().data()),
                      static_cast<std::streamsize>(Jpeg1080p().size()));
        }
    }
    tl::viewer::TForm1 form;
    form.show();
    form.speedcb->setCurrentIndex(form.speedcb->findText("Unlimited"));
    form.speedcbChange();
    // The start-up timer looks for a command-line file first; the stream is opened after.
    while (form.Timer1.isActive()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    long long frames = 0;
    QObject::connect(form.sb, &QStatusBar::messageChanged, [&frames] { ++frames; });
    form.OpenMjpegFile(path);
    for (auto _ : state) {
        // Each iteration: one second of playback, counted.
        const long long before = frames;
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        state.SetIterationTime(1.0);
        state.counters["fps"] = static_cast<double>(frames - before);
    }
    form.stopbtnClick();
    form.close();
    std::filesystem::remove(path);
}

BENCHMARK(BM_DecodeAndDraw1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowPlaysUnlimited1080p)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
