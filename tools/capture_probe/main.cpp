// capture_probe: lists the capture devices the program would see, the sizes of one of
// them, and streams from it for a few seconds, printing what arrived. For trying a real
// camera (or the simulated one) without the GUI.
//
//   capture_probe [--simulated-camera] [--device NAME|#n] [--format INDEX] [--seconds N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_framework.h"
#include "capture/frame_timing.h"
#include "capture/video_sample.h"
#include "common/tick.h"

namespace {

using namespace tl::capture;

// Returns 2 so that main can pass it on as the exit status, distinct from the 1 used when no
// device is found or streaming cannot start.
int Usage() {
    std::fprintf(stderr,
                 "usage: capture_probe [--simulated-camera] [--device NAME|#n] "
                 "[--format INDEX] [--seconds N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string device;
    int format = -1;
    int seconds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last fails its test and falls through to the
        // usage text: with argc 2 and i 1, 2 < 2 is false.
        const bool hasValue = i + 1 < argc;
        if (arg == "--simulated-camera") {
            EnableSimulatedCamera();
        } else if (arg == "--device" && hasValue) {
            device = argv[++i];
        } else if (arg == "--format" && hasValue) {
            format = std::atoi(argv[++i]);
        } else if (arg == "--seconds" && hasValue) {
            // A negative count becomes 0, so the wait below ends at once.
            seconds = std::max(0, std::atoi(argv[++i]));
        } else {
            return Usage();
        }
    }

    CaptureFramework& framework = DefaultCaptureFramework();
    std::vector<std::string> names;
    EnumerateVideoDevices(framework, names);
    std::printf("%zu capture device(s)\n", names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Devices are numbered from 1 here, unlike the sizes below, which are numbered from 0
        // because --format is passed on unchanged as the list index.
        std::printf("  #%zu  %s\n", i + 1, names[i].c_str());
    }
    if (names.empty()) {
        return 1;
    }

    int hr = 0;
    TVideoSample sample(framework, hr);
    std::string selected;
    if (sample.StartVideo(device, false, selected) < 0) {
        std::fprintf(stderr, "cannot start \"%s\"\n", device.c_str());
        return 1;
    }
    std::printf("streaming from \"%s\"\n", selected.c_str());
    std::vector<std::string> sizes;
    sample.GetListOfVideoSizes(sizes);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::printf("  [%zu] %s\n", i, sizes[i].c_str());
    }
    if (format >= 0) {
        // The result is only printed; whatever it is, the run goes on with the stream as it then
        // stands.
        const int result = sample.SetVideoSizeByListIndex(format);
        std::printf("set format %d: result %d\n", format, result);
    }
    int width = 0;
    int height = 0;
    std::uint32_t fourcc = 0;
    // Read after any format change, so the printed line describes the stream about to be measured.
    sample.GetStreamInfo(width, height, fourcc);
    std::printf("stream %dx%d %s\n", width, height, FourCCListText(fourcc).c_str());

    FrameRateMeter meter;
    std::atomic<int> smallest{0};
    std::atomic<int> largest{0};
    sample.SetCallBack([&](const std::uint8_t*, int& size, tl::capture::CaptureTime) {
        meter.Sample(tl::TickCount());
        // Zero means no sample has been recorded yet. Sizes 500, 300, 400 leave smallest at 300
        // and largest at 500.
        if (smallest.load() == 0 || size < smallest.load()) {
            smallest.store(size);
        }
        largest.store(std::max(largest.load(), size));
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The callback holds references to meter, smallest and largest, which are destroyed before
    // sample because they were declared after it, so it must be detached before main returns.
    sample.SetCallBack(nullptr);
    std::printf("%d samples, %.1f frames/s, sizes %d..%d bytes%s\n", meter.Frames(),
                meter.FramesPerSecond(), smallest.load(), largest.load(),
                sample.StreamEnded() ? ", stream ended by the device" : "");
    return 0;
}
