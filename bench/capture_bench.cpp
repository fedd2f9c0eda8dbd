// What one dequeue from the simulated V4L2 driver costs per frame: poll, DQBUF (which
// copies a precomputed frame into the buffer) and QBUF, through the same system-call
// seam the capture thread uses. A plain copy of the same bytes is the floor to compare
// with: the driver should cost little more than that copy. With "controls" 1 the camera's
// brightness is off its default, so every frame also passes the controls' lookup tables
// (Motion-JPEG: each square position is compressed again once after the change).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "capture/simulated_v4l2.h"

namespace {

using tl::capture::SimDeviceDescription;
using tl::capture::SimulatedV4l2;

struct Case {
    std::uint32_t format;
    int width;
    int height;
};
constexpr Case kCases[] = {
    {V4L2_PIX_FMT_YUYV, 640, 480},    {V4L2_PIX_FMT_YUYV, 1280, 720},
    {V4L2_PIX_FMT_MJPEG, 1920, 1080}, {V4L2_PIX_FMT_BGR24, 640, 480},
    {V4L2_PIX_FMT_YUV420, 640, 480},  {V4L2_PIX_FMT_MJPEG, 3840, 2160},
    {V4L2_PIX_FMT_YUYV, 3840, 2160},  {V4L2_PIX_FMT_MJPEG, 2560, 1440},
};

void BM_SimulatedDequeue(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    SimulatedV4l2 sim;
    SimDeviceDescription description;
    description.formats = {{c.format, {{c.width, c.height}}, std::nullopt}};
    description.framesPerSecond = 1000000;  // a frame is always due: measure the work, not pacing
    const int fd = sim.Open(sim.AddDevice(description), O_RDWR | O_NONBLOCK);
    if (state.range(1) != 0) {
        v4l2_control brightness{V4L2_CID_BRIGHTNESS, 20};
        sim.Ioctl(fd, VIDIOC_S_CTRL, &brightness);
    }

    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    sim.Ioctl(fd, VIDIOC_REQBUFS, &req);
    std::vector<std::pair<void*, std::size_t>> maps;
    for (std::uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        sim.Ioctl(fd, VIDIOC_QUERYBUF, &b);
        maps.emplace_back(sim.Mmap(b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset),
                          b.length);
        sim.Ioctl(fd, VIDIOC_QBUF, &b);
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    sim.Ioctl(fd, VIDIOC_STREAMON, &type);

    std::int64_t bytes = 0;
    for (auto _ : state) {
        sim.Poll(fd, POLLIN, 100);
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (sim.Ioctl(fd, VIDIOC_DQBUF, &b) == 0) {
            bytes += b.bytesused;
            benchmark::DoNotOptimize(static_cast<std::uint8_t*>(maps[b.index].first)[0]);
            sim.Ioctl(fd, VIDIOC_QBUF, &b);
        }
    }
    state.SetBytesProcessed(bytes);
    sim.Ioctl(fd, VIDIOC_STREAMOFF, &type);
    for (const auto& [address, length] : maps) {
        sim.Munmap(address, length);
    }
    sim.Close(fd);
}
BENCHMARK(BM_SimulatedDequeue)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1}})
    ->ArgNames({"case", "controls"})
    ->Unit(benchmark::kMicrosecond);

// The floor: copying one uncompressed frame of the same size.
void BM_CopyFrame(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    const std::size_t size =
        static_cast<std::size_t>(c.width) * c.height * (c.format == V4L2_PIX_FMT_BGR24 ? 3 : 2);
    std::vector<std::uint8_t> from(size, 1);
    std::vector<std::uint8_t> to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(size));
}
BENCHMARK(BM_CopyFrame)->DenseRange(0, 1)->ArgName("case")->Unit(benchmark::kMicrosecond);

// The driver's share of a core while it streams at its own pace: the device offered as
// "Simulated Camera", at 3840 x 2160 MJPG 30 frames/s and YUY2 5 frames/s, dequeued for
// two seconds by a capture loop like the real one (poll, DQBUF, QBUF). The process's CPU
// time (getrusage) over the wall time is reported as "cpu_percent"; the one-off rendering
// at STREAMON is left out.
void BM_SimulatedCameraAtItsPace(benchmark::State& state) {
    const std::uint32_t format = state.range(0) == 0 ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_YUYV;
    SimulatedV4l2 sim;
    const int fd = sim.Open(sim.AddDevice(SimulatedV4l2::SimulatedCameraSpec()), O_RDWR);
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.pixelformat = format;
    f.fmt.pix.width = 3840;
    f.fmt.pix.height = 2160;
    sim.Ioctl(fd, VIDIOC_S_FMT, &f);
    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    sim.Ioctl(fd, VIDIOC_REQBUFS, &req);
    for (std::uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        sim.Ioctl(fd, VIDIOC_QBUF, &b);
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    sim.Ioctl(fd, VIDIOC_STREAMON, &type);
    const auto cpuSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    double cpu = 0;
    double wall = 0;
    long long frames = 0;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - wall0 < std::chrono::seconds(2)) {
            sim.Poll(fd, POLLIN, 1000);
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            if (sim.Ioctl(fd, VIDIOC_DQBUF, &b) == 0) {
                ++frames;
                sim.Ioctl(fd, VIDIOC_QBUF, &b);
            }
        }
        cpu += cpuSeconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    }
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
    state.counters["frames_per_second"] = wall > 0 ? static_cast<double>(frames) / wall : 0.0;
    sim.Ioctl(fd, VIDIOC_STREAMOFF, &type);
    sim.Close(fd);
}
BENCHMARK(BM_SimulatedCameraAtItsPace)
    ->DenseRange(0, 1)
    ->ArgName("yuy2")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
