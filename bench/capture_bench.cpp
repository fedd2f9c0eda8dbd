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
    {V4L2_PIX_FMT_YUV420, 640, 480},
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
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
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

}  // namespace

BENCHMARK_MAIN();
