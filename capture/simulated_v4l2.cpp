#include "capture/simulated_v4l2.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <set>
#include <span>
#include <thread>

#include "capture/simulated_controls.h"
#include "common/jpeg_codec.h"

namespace tl::capture {

namespace {

// Square positions rendered per format: the square moves in this many steps during
// the 2 s of motion, then rests at its end position for the other 4 s.
constexpr int kMovingPositions = 12;
constexpr std::uint32_t kMotionMs = 2000;
constexpr std::uint32_t kCycleMs = 6000;
constexpr int kMaxBuffers = 8;
constexpr int kMjpegQuality = 80;

// The bytes of one row of the first plane without padding; 0 for compressed formats.
std::uint32_t TightBytesPerLine(std::uint32_t pixelFormat, int w) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY:
            return static_cast<std::uint32_t>(w) * 2;
        case V4L2_PIX_FMT_BGR24:
            return static_cast<std::uint32_t>(w) * 3;
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420:
            return static_cast<std::uint32_t>(w);
        default:
            return 0;
    }
}

std::uint32_t BytesPerLine(std::uint32_t pixelFormat, int w, int padding) {
    const std::uint32_t tight = TightBytesPerLine(pixelFormat, w);
    return tight == 0 ? 0 : tight + static_cast<std::uint32_t>(std::max(0, padding));
}

std::size_t SizeImage(std::uint32_t pixelFormat, int w, int h, int padding = 0) {
    const std::size_t stride = BytesPerLine(pixelFormat, w, padding);
    const auto rows = static_cast<std::size_t>(h);
    switch (pixelFormat) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY:
        case V4L2_PIX_FMT_BGR24:
            return stride * rows;
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420:
            if (padding <= 0) {
                return static_cast<std::size_t>(w) * rows * 3 / 2;
            }
            // Two chroma planes of half the rows, each row half as long.
            return stride * rows + 2 * (stride / 2) * (rows / 2);
        default:
            // Compressed formats: the upper bound a UVC camera reports.
            return static_cast<std::size_t>(w) * rows * 2;
    }
}

// Spreads a sample with tight rows out to rows of the padded length; the padding bytes
// hold a pattern that no converter may show.
std::vector<std::uint8_t> PadRows(std::uint32_t pixelFormat, int w, int h, int padding,
                                  const std::vector<std::uint8_t>& tight) {
    const std::size_t tightStride = TightBytesPerLine(pixelFormat, w);
    if (padding <= 0 || tightStride == 0) {
        return tight;
    }
    const std::size_t stride = BytesPerLine(pixelFormat, w, padding);
    std::vector<std::uint8_t> out(SizeImage(pixelFormat, w, h, padding), 0xA5);
    const auto copyPlane = [&](std::size_t from, std::size_t to, std::size_t rowBytes,
                               std::size_t rowStride, int rows) {
        for (int y = 0; y < rows; ++y) {
            std::memcpy(out.data() + to + static_cast<std::size_t>(y) * rowStride,
                        tight.data() + from + static_cast<std::size_t>(y) * rowBytes, rowBytes);
        }
    };
    copyPlane(0, 0, tightStride, stride, h);
    if (pixelFormat == V4L2_PIX_FMT_YUV420 || pixelFormat == V4L2_PIX_FMT_YVU420) {
        const std::size_t chromaRow = static_cast<std::size_t>(w / 2);
        const std::size_t tightChroma = chromaRow * static_cast<std::size_t>(h / 2);
        const std::size_t paddedChroma = (stride / 2) * static_cast<std::size_t>(h / 2);
        const std::size_t tightLuma = tightStride * static_cast<std::size_t>(h);
        const std::size_t paddedLuma = stride * static_cast<std::size_t>(h);
        for (int plane = 0; plane < 2; ++plane) {
            copyPlane(tightLuma + plane * tightChroma, paddedLuma + plane * paddedChroma, chromaRow,
                      stride / 2, h / 2);
        }
    }
    return out;
}

const char* Description(std::uint32_t pixelFormat) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_YUYV:
            return "YUYV 4:2:2";
        case V4L2_PIX_FMT_UYVY:
            return "UYVY 4:2:2";
        case V4L2_PIX_FMT_MJPEG:
            return "Motion-JPEG";
        case V4L2_PIX_FMT_BGR24:
            return "24-bit BGR 8-8-8";
        case V4L2_PIX_FMT_YUV420:
            return "Planar YUV 4:2:0";
        case V4L2_PIX_FMT_YVU420:
            return "Planar YVU 4:2:0";
        default:
            return "Unknown";
    }
}

// ITU-R BT.601, limited range, as cameras deliver YUV.
struct Yuv {
    std::uint8_t y, u, v;
};
Yuv ToYuv(int b, int g, int r) {
    const int y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
    const int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
    const int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
    return {static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(u),
            static_cast<std::uint8_t>(v)};
}

// A JPEG without its DHT segments, as UVC cameras send Motion-JPEG: they leave the
// standard Huffman tables out and decoders are to assume them. Only the marker segments
// before the scan are looked at; the encoder's own output is well formed.
std::vector<std::uint8_t> WithoutHuffmanTables(std::span<const std::uint8_t> jpeg) {
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);  // SOI
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        if (jpeg[pos + 1] != 0xC4) {
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length));
        }
        pos += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos), jpeg.end());
    return out;
}

std::vector<std::uint8_t> Encode(std::uint32_t pixelFormat, const Bitmap& picture,
                                 JpegEncoder& jpeg, bool huffmanTables) {
    const int w = picture.Width();
    const int h = picture.Height();
    std::vector<std::uint8_t> out;
    switch (pixelFormat) {
        case V4L2_PIX_FMT_BGR24: {
            out.resize(SizeImage(pixelFormat, w, h));
            for (int y = 0; y < h; ++y) {
                std::memcpy(out.data() + static_cast<std::size_t>(y) * w * 3, picture.ScanLine(y),
                            static_cast<std::size_t>(w) * 3);
            }
            break;
        }
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY: {
            out.resize(SizeImage(pixelFormat, w, h));
            std::uint8_t* o = out.data();
            // YUYV orders a pixel pair Y0 U Y1 V, UYVY orders it U Y0 V Y1.
            const bool uyvy = pixelFormat == V4L2_PIX_FMT_UYVY;
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* p = picture.ScanLine(y);
                for (int x = 0; x + 1 < w; x += 2, p += 6, o += 4) {
                    const Yuv a = ToYuv(p[0], p[1], p[2]);
                    const Yuv b = ToYuv(p[3], p[4], p[5]);
                    const auto u = static_cast<std::uint8_t>((a.u + b.u + 1) / 2);
                    const auto v = static_cast<std::uint8_t>((a.v + b.v + 1) / 2);
                    o[0] = uyvy ? u : a.y;
                    o[1] = uyvy ? a.y : u;
                    o[2] = uyvy ? v : b.y;
                    o[3] = uyvy ? b.y : v;
                }
            }
            break;
        }
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420: {
            out.resize(SizeImage(pixelFormat, w, h));
            const std::size_t lumaSize = static_cast<std::size_t>(w) * h;
            const std::size_t chromaSize = static_cast<std::size_t>(w / 2) * (h / 2);
            std::uint8_t* luma = out.data();
            std::uint8_t* u = luma + lumaSize;
            std::uint8_t* v = u + chromaSize;
            if (pixelFormat == V4L2_PIX_FMT_YVU420) {
                std::swap(u, v);
            }
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* p = picture.ScanLine(y);
                for (int x = 0; x < w; ++x, p += 3) {
                    const Yuv c = ToYuv(p[0], p[1], p[2]);
                    luma[static_cast<std::size_t>(y) * w + x] = c.y;
                    if ((x % 2) == 0 && (y % 2) == 0 && x / 2 < w / 2 && y / 2 < h / 2) {
                        const std::size_t ci = static_cast<std::size_t>(y / 2) * (w / 2) + x / 2;
                        u[ci] = c.u;
                        v[ci] = c.v;
                    }
                }
            }
            break;
        }
        default: {  // Motion-JPEG: real JPEG data
            const auto bytes = jpeg.Encode(picture.View(), kMjpegQuality);
            if (huffmanTables) {
                out.assign(bytes.begin(), bytes.end());
            } else {
                out = WithoutHuffmanTables(bytes);
            }
            break;
        }
    }
    return out;
}

}  // namespace

// One cycle of the scene in one stream format. Compressed frames are small and kept
// whole; an uncompressed one (16 MB for YUY2 at 3840 x 2160) is kept as the resting
// frame plus, for each position of the moving square, only the span of bytes where that
// frame differs from it.
struct SimulatedV4l2::FrameSet {
    struct Patch {
        std::size_t offset = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> resting;              // the square at its end position
    std::vector<std::vector<std::uint8_t>> moving;  // compressed: kMovingPositions frames
    std::vector<Patch> patches;                     // uncompressed: kMovingPositions patches

    // The square's position at `ms`: 0 .. kMovingPositions - 1 while it moves,
    // kMovingPositions at rest.
    static int Position(std::uint32_t ms) {
        const std::uint32_t t = ms % kCycleMs;
        return t < kMotionMs ? static_cast<int>(t * kMovingPositions / kMotionMs)
                             : kMovingPositions;
    }

    // The frame of time `ms` into `target` (at most `capacity` bytes); the bytes used.
    std::size_t CopyInto(std::uint32_t ms, std::uint8_t* target, std::size_t capacity) const {
        const auto position = static_cast<std::size_t>(Position(ms));
        if (position < moving.size()) {
            const std::vector<std::uint8_t>& frame = moving[position];
            const std::size_t used = std::min(frame.size(), capacity);
            std::memcpy(target, frame.data(), used);
            return used;
        }
        const std::size_t used = std::min(resting.size(), capacity);
        std::memcpy(target, resting.data(), used);
        if (position < patches.size()) {
            const Patch& patch = patches[position];
            if (patch.offset < used) {
                std::memcpy(target + patch.offset, patch.bytes.data(),
                            std::min(patch.bytes.size(), used - patch.offset));
            }
        }
        return used;
    }
};

struct SimulatedV4l2::Device {
    SimDeviceDescription description;
    std::string path;
    int number = 0;
    bool unplugged = false;

    std::uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
    SimulatedControls controls;
    std::set<std::uint32_t> busyWhileStreaming;  // controls refused (EBUSY) while streaming
    // Motion-JPEG frames cannot take the controls' lookup tables: while the controls
    // alter the picture, each square position is rendered, adjusted and compressed once
    // and kept here until the next change (pictureGeneration of the controls).
    std::map<int, std::vector<std::uint8_t>> adjustedJpeg;
    std::uint64_t adjustedGeneration = 0;

    int bufferOwner = -1;  // descriptor that allocated the buffers
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> buffers;
    std::vector<bool> bufferQueued;
    std::deque<int> queue;
    bool streaming = false;
    Clock::time_point streamStart;
    Clock::time_point lastCapture;  // when the last frame delivered was captured
    std::uint64_t nextFrame = 0;    // the sequence number of the next frame
    std::uint64_t delivered = 0;
    std::shared_ptr<const FrameSet> frames;
    std::uint32_t framesFormat = 0;  // format and size `frames` was rendered for
    int framesWidth = 0;
    int framesHeight = 0;

    int failDequeueErr = 0;
    int failDequeueCount = 0;
    int failSetFormatErr = 0;

    // The rate of the current format and size.
    int FramesPerSecond() const {
        if (const SimPixelFormat* f = Format(pixelFormat)) {
            const auto it = f->ratesBySize.find({width, height});
            if (it != f->ratesBySize.end()) {
                return std::max(1, it->second);
            }
        }
        return std::max(1, description.framesPerSecond);
    }
    // The frame period as a fraction of nanoseconds, numerator / denominator: exact, so
    // that 180 periods at 30 fps make 6 s to the nanosecond. In manual exposure an
    // exposure longer than the format's frame period lengthens the period, as UVC cameras
    // do in low light: an exposure of 66.6 ms makes a 30 fps format deliver 15 frames a
    // second, and a shorter exposure brings the rate back.
    struct Period {
        std::int64_t num;
        std::int64_t den;
        // The time of capture `i` of a cycle, from its start, in nanoseconds.
        std::int64_t At(std::int64_t i) const { return i * num / den; }
        // The last capture at or before `ns` into a cycle.
        std::int64_t LastBy(std::int64_t ns) const {
            std::int64_t i = ns * den / num;
            while (At(i + 1) <= ns) {
                ++i;  // the times are rounded down: one more may fit
            }
            return i;
        }
    };
    Period FramePeriod() const {
        const std::int64_t nominalNs = 1000000000;
        const std::int64_t fps = FramesPerSecond();
        if (controls.Value(V4L2_CID_EXPOSURE_AUTO) == V4L2_EXPOSURE_MANUAL) {
            // exposure_time_absolute counts 100 us units.
            const std::int64_t exposureNs =
                std::int64_t{100000} * controls.Value(V4L2_CID_EXPOSURE_ABSOLUTE);
            if (exposureNs * fps > nominalNs) {
                return {exposureNs, 1};
            }
        }
        return {nominalNs, fps};
    }
    // The start of the scene's cycle that `t` lies in (its square starts to move then).
    Clock::time_point CycleStart(Clock::time_point t) const {
        const Clock::duration cycle = std::chrono::milliseconds(kCycleMs);
        return streamStart + ((t - streamStart) / cycle) * cycle;
    }
    // Captures keep time with the scene, as a clock: each cycle's first picture is
    // captured at its start, the square's first moved picture with it (the microphone
    // clicks then), and the others a whole number of periods after it, up to the next
    // cycle. A period that does not divide the cycle (a long exposure) makes the cycle's
    // last one shorter; a change of the period takes effect on the cycle's grid.
    // The capture after one at `t`.
    Clock::time_point CaptureAfter(Clock::time_point t) const {
        const Period period = FramePeriod();
        const Clock::time_point start = CycleStart(t);
        const std::int64_t next = period.At(period.LastBy((t - start).count()) + 1);
        return std::min(start + Clock::duration(next), start + std::chrono::milliseconds(kCycleMs));
    }
    // When the next frame is captured: the stream's start for the first.
    Clock::time_point NextDue() const {
        return nextFrame == 0 ? streamStart : CaptureAfter(lastCapture);
    }
    // The newest capture at or before `now` from `due` on, which is one, and how many
    // captures came between the two: frames nobody queued a buffer for.
    Clock::time_point NewestCapture(Clock::time_point due, Clock::time_point now,
                                    std::uint64_t& missed) const {
        const Period period = FramePeriod();
        const Clock::duration cycle = std::chrono::milliseconds(kCycleMs);
        missed = 0;
        Clock::time_point at = due;
        for (;;) {
            const Clock::time_point start = CycleStart(at);
            const std::int64_t from = period.LastBy((at - start).count());
            if (now < start + cycle) {
                const std::int64_t until = period.LastBy((now - start).count());
                missed += static_cast<std::uint64_t>(until - from);
                return start + Clock::duration(period.At(until));
            }
            // The captures left in this cycle, and the next one's start.
            const std::int64_t last = period.LastBy((cycle - Clock::duration(1)).count());
            missed += static_cast<std::uint64_t>(last - from) + 1;
            at = start + cycle;
        }
    }
    const SimPixelFormat* Format(std::uint32_t fourcc) const {
        for (const SimPixelFormat& f : description.formats) {
            if (f.pixelFormat == fourcc) {
                return &f;
            }
        }
        return nullptr;
    }
    void ReleaseBuffers() {
        streaming = false;
        buffers.clear();
        bufferQueued.clear();
        queue.clear();
        bufferOwner = -1;
    }
};

SimulatedV4l2::SimulatedV4l2() = default;
SimulatedV4l2::~SimulatedV4l2() = default;

SimDeviceDescription SimulatedV4l2::SimulatedCameraSpec() {
    SimDeviceDescription description;
    description.card = "Simulated Camera";
    description.formats = {
        {V4L2_PIX_FMT_YUYV,
         {{640, 480}, {1280, 720}, {3840, 2160}},
         std::nullopt,
         0,
         {{{3840, 2160}, 5}}},
        {V4L2_PIX_FMT_MJPEG,
         {{640, 480}, {1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}},
         std::nullopt},
        {V4L2_PIX_FMT_BGR24, {{640, 480}}, std::nullopt},
        {V4L2_PIX_FMT_YUV420, {{640, 480}}, std::nullopt},
    };
    description.framesPerSecond = 30;
    // As most UVC cameras send Motion-JPEG.
    description.mjpegHuffmanTables = false;
    return description;
}

std::string SimulatedV4l2::AddDevice(const SimDeviceDescription& description, int number) {
    std::lock_guard lock(mutex_);
    if (number < 0) {
        number = 0;
        for (const auto& d : devices_) {
            number = std::max(number, d->number + 1);
        }
    }
    auto dev = std::make_unique<Device>();
    dev->description = description;
    dev->number = number;
    dev->path = "/dev/video" + std::to_string(number);
    if (!description.formats.empty()) {
        const SimPixelFormat& first = description.formats.front();
        dev->pixelFormat = first.pixelFormat;
        if (!first.sizes.empty()) {
            dev->width = first.sizes.front().first;
            dev->height = first.sizes.front().second;
        } else if (first.stepwise) {
            dev->width = first.stepwise->minWidth;
            dev->height = first.stepwise->minHeight;
        }
    }
    dev->controls = SimulatedControls(
        SimulatedControls::Options{description.controls, description.extendedControls,
                                   description.controlEvents, description.wideControl});
    std::string path = dev->path;
    devices_.push_back(std::move(dev));
    return path;
}

void SimulatedV4l2::FailNextDequeues(int err, int count) {
    std::lock_guard lock(mutex_);
    for (auto& d : devices_) {
        d->failDequeueErr = err;
        d->failDequeueCount = count;
    }
}

void SimulatedV4l2::FailNextSetFormat(int err) {
    std::lock_guard lock(mutex_);
    for (auto& d : devices_) {
        d->failSetFormatErr = err;
    }
}

void SimulatedV4l2::Unplug(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto& d : devices_) {
        if (d->path == path) {
            d->unplugged = true;
            d->streaming = false;
            // A device that is gone never streams again: it lets go of its rendered
            // frames (only the last few sets stay cached for the process), as a replugged
            // camera is a device of its own.
            d->frames.reset();
        }
    }
}

void SimulatedV4l2::ResetControls(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (Device* d = PluggedDevice(path)) {
        d->controls.Reset();
        d->busyWhileStreaming.clear();
    }
}

void SimulatedV4l2::FailControl(const std::string& path, unsigned long request, std::uint32_t id,
                                int err) {
    std::lock_guard lock(mutex_);
    if (Device* d = PluggedDevice(path)) {
        d->controls.Fail(request, id, err);
    }
}

int SimulatedV4l2::OpenDescriptors() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(descriptors_.size());
}

int SimulatedV4l2::MappedBuffers() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(mappings_.size());
}

bool SimulatedV4l2::Streaming(const std::string& path) const {
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_) {
        if (d->path == path) {
            return d->streaming;
        }
    }
    return false;
}

std::uint64_t SimulatedV4l2::FramesDelivered(const std::string& path) const {
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_) {
        if (d->path == path) {
            return d->delivered;
        }
    }
    return 0;
}

void SimulatedV4l2::BusyWhileStreaming(const std::string& path, std::uint32_t id) {
    std::lock_guard lock(mutex_);
    if (Device* d = PluggedDevice(path)) {
        d->busyWhileStreaming.insert(id);
    }
}

void SimulatedV4l2::AdjustControl(const std::string& path, std::uint32_t id, int value) {
    std::lock_guard lock(mutex_);
    if (Device* d = PluggedDevice(path)) {
        d->controls.Adjust(id, value);
    }
}

int SimulatedV4l2::UsbIdentity(const std::string& path, std::string& usbId, std::string& serial) {
    std::lock_guard lock(mutex_);
    const Device* d = PluggedDevice(path);
    if (d == nullptr || d->unplugged) {
        errno = ENODEV;
        return -1;
    }
    if (d->description.usbId.empty()) {
        errno = ENODEV;
        return -1;
    }
    usbId = d->description.usbId;
    serial = d->description.serial;
    return 0;
}

std::string SimulatedV4l2::UsbDevicePath(const std::string& path) {
    std::lock_guard lock(mutex_);
    const Device* d = PluggedDevice(path);
    if (d == nullptr || d->unplugged || d->description.usbId.empty()) {
        return {};
    }
    return "/sys/devices/simulated/usb9/9-" + std::to_string(d->number);
}

std::int64_t SimulatedV4l2::SceneOrigin(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const Device* d = PluggedDevice(path);
    if (d == nullptr || d->unplugged || !d->streaming) {
        return 0;
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(d->streamStart.time_since_epoch())
        .count();
}

std::int64_t SimulatedV4l2::WideControlValue(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const Device* d = PluggedDevice(path);
    return d == nullptr ? 0 : d->controls.WideValue();
}

int SimulatedV4l2::ControlValue(const std::string& path, std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    const Device* d = PluggedDevice(path);
    return d == nullptr ? 0 : d->controls.Value(id);
}

int SimulatedV4l2::ControlWrites(const std::string& path, std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    const Device* d = PluggedDevice(path);
    return d == nullptr ? 0 : d->controls.Writes(id);
}

SimulatedV4l2::Device* SimulatedV4l2::PluggedDevice(const std::string& path) const {
    // A node unplugged and plugged again is a new device under the old name.
    Device* found = nullptr;
    for (const auto& d : devices_) {
        if (d->path == path && (found == nullptr || !d->unplugged)) {
            found = d.get();
        }
    }
    return found;
}

Bitmap SimulatedV4l2::RenderScene(int width, int height, std::uint32_t ms) {
    Bitmap picture(width, height, PixelFormat::Bgr24);
    // A still scene: a soft gradient, a dark "table" along the bottom and a green block.
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = row + x * 3;
            p[0] = static_cast<std::uint8_t>(60 + 80 * y / height);
            p[1] = static_cast<std::uint8_t>(50 + 60 * x / width);
            p[2] = 40;
            if (y >= height * 3 / 4) {
                p[0] = p[1] = p[2] = 70;
            } else if (x >= width / 10 && x < width * 3 / 10 && y >= height / 8 &&
                       y < height * 3 / 8) {
                p[0] = 30;
                p[1] = 140;
                p[2] = 40;
            }
        }
    }
    // The bright square: left to right during the motion part of the cycle, resting at
    // its end position for the rest of it.
    const std::uint32_t t = ms % kCycleMs;
    const int position =
        t < kMotionMs ? static_cast<int>(t * kMovingPositions / kMotionMs) : kMovingPositions;
    const int side = std::max(2, height / 6);
    const int left = width / 10;
    const int travel = std::max(0, width * 8 / 10 - side);
    const int x0 = left + travel * position / kMovingPositions;
    const int y0 = height / 2 - side / 2;
    for (int y = std::max(0, y0); y < std::min(height, y0 + side); ++y) {
        std::uint8_t* row = picture.ScanLine(y);
        for (int x = std::max(0, x0); x < std::min(width, x0 + side); ++x) {
            std::memset(row + x * 3, 250, 3);
        }
    }
    return picture;
}

std::shared_ptr<const SimulatedV4l2::FrameSet> SimulatedV4l2::FramesFor(Device& dev) {
    // One set per stream format, built at STREAMON; every dequeue then only copies. The
    // last few sets are kept for the process: tests and device changes open the same
    // formats again and again, and a 4K set takes a second to render and encode.
    struct Key {
        std::uint32_t format;
        int width, height, padding;
        bool huffmanTables;
        bool operator==(const Key&) const = default;
    };
    static std::mutex cacheMutex;  // protects cache
    static std::deque<std::pair<Key, std::shared_ptr<const FrameSet>>> cache;
    constexpr std::size_t kCachedSets = 3;
    const Key key{dev.pixelFormat, dev.width, dev.height, dev.description.rowPadding,
                  dev.description.mjpegHuffmanTables};
    {
        std::lock_guard lock(cacheMutex);
        for (const auto& [k, set] : cache) {
            if (k == key) {
                return set;
            }
        }
    }
    auto set = std::make_shared<FrameSet>();
    JpegEncoder jpeg;
    const auto frameAt = [&](std::uint32_t ms) {
        return PadRows(dev.pixelFormat, dev.width, dev.height, dev.description.rowPadding,
                       Encode(dev.pixelFormat, RenderScene(dev.width, dev.height, ms), jpeg,
                              dev.description.mjpegHuffmanTables));
    };
    set->resting = frameAt(kMotionMs);
    const bool compressed = TightBytesPerLine(dev.pixelFormat, dev.width) == 0;
    for (int i = 0; i < kMovingPositions; ++i) {
        std::vector<std::uint8_t> frame =
            frameAt(static_cast<std::uint32_t>(i) * kMotionMs / kMovingPositions);
        if (compressed || frame.size() != set->resting.size()) {
            set->moving.push_back(std::move(frame));
            continue;
        }
        // The span from the first to the last byte that differs from the resting frame.
        std::size_t first = 0;
        while (first < frame.size() && frame[first] == set->resting[first]) {
            ++first;
        }
        std::size_t end = frame.size();
        while (end > first && frame[end - 1] == set->resting[end - 1]) {
            --end;
        }
        FrameSet::Patch patch;
        patch.offset = first;
        patch.bytes.assign(frame.begin() + static_cast<std::ptrdiff_t>(first),
                           frame.begin() + static_cast<std::ptrdiff_t>(end));
        set->patches.push_back(std::move(patch));
    }
    std::lock_guard lock(cacheMutex);
    cache.emplace_front(key, set);
    if (cache.size() > kCachedSets) {
        cache.pop_back();
    }
    return set;
}

int SimulatedV4l2::Fail(int err) {
    errno = err;
    return -1;
}

SimulatedV4l2::Device* SimulatedV4l2::DeviceOf(int fd) const {
    auto it = descriptors_.find(fd);
    return it == descriptors_.end() ? nullptr : it->second;
}

std::vector<std::string> SimulatedV4l2::ListVideoNodes() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> nodes;
    for (const auto& d : devices_) {
        if (!d->unplugged) {
            nodes.push_back(d->path);
        }
    }
    SortByDeviceNumber(nodes);
    return nodes;
}

int SimulatedV4l2::Open(const std::string& path, int /*flags*/) {
    std::lock_guard lock(mutex_);
    for (auto& d : devices_) {
        if (d->path == path && !d->unplugged) {
            if (d->description.accessDenied) {
                return Fail(EACCES);
            }
            const int fd = nextFd_++;
            descriptors_[fd] = d.get();
            return fd;
        }
    }
    return Fail(ENOENT);
}

int SimulatedV4l2::Close(int fd) {
    std::lock_guard lock(mutex_);
    Device* dev = DeviceOf(fd);
    if (dev == nullptr) {
        return Fail(EBADF);
    }
    // Closing the descriptor that owns the buffers stops the stream and frees them, as
    // the kernel does.
    if (dev->bufferOwner == fd) {
        dev->ReleaseBuffers();
    }
    dev->controls.Forget(fd);
    descriptors_.erase(fd);
    return 0;
}

void* SimulatedV4l2::Mmap(std::size_t length, int /*prot*/, int /*flags*/, int fd,
                          std::int64_t offset) {
    std::lock_guard lock(mutex_);
    Device* dev = DeviceOf(fd);
    if (dev == nullptr) {
        errno = EBADF;
        return MAP_FAILED;
    }
    if (dev->unplugged) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    const std::size_t index = static_cast<std::size_t>(offset >> 20);
    if ((offset & 0xFFFFF) != 0 || index >= dev->buffers.size() ||
        length > dev->buffers[index]->size()) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // The mapping keeps the buffer's memory alive until munmap, even when the buffers
    // are freed or the device is unplugged first.
    auto buffer = dev->buffers[index];
    void* address = buffer->data();
    mappings_[address] = std::move(buffer);
    return address;
}

int SimulatedV4l2::Munmap(void* address, std::size_t /*length*/) {
    std::lock_guard lock(mutex_);
    if (mappings_.erase(address) == 0) {
        return Fail(EINVAL);
    }
    return 0;
}

int SimulatedV4l2::Poll(int fd, short events, int timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 3600000 : timeoutMs);
    for (;;) {
        Device* dev = DeviceOf(fd);
        if (dev == nullptr) {
            return POLLNVAL;
        }
        if (dev->unplugged) {
            return POLLERR | POLLHUP;
        }
        // A pending control event is a priority event, ready whether or not the device
        // streams.
        const int priority =
            (events & POLLPRI) != 0 && dev->controls.EventsPending(fd) ? POLLPRI : 0;
        if (!dev->streaming) {
            return POLLERR | priority;
        }
        Clock::time_point ready = deadline;
        if (dev->failDequeueCount > 0) {
            return POLLIN | POLLRDNORM | priority;
        }
        if (!dev->queue.empty()) {
            ready = dev->NextDue();
        }
        const auto now = Clock::now();
        if (!dev->queue.empty() && now >= ready) {
            return POLLIN | POLLRDNORM | priority;
        }
        if (priority != 0) {
            return priority;
        }
        if (now >= deadline) {
            return 0;
        }
        // Wait without the lock, so that other descriptors and threads go on; a control
        // change wakes the wait early.
        wake_.wait_until(lock, std::min(ready, deadline));
    }
}

int SimulatedV4l2::Ioctl(int fd, unsigned long request, void* arg) {
    std::unique_lock lock(mutex_);
    Device* dev = DeviceOf(fd);
    if (dev == nullptr) {
        return Fail(EBADF);
    }
    if (dev->unplugged) {
        return Fail(ENODEV);
    }
    if (arg == nullptr) {
        return Fail(EFAULT);
    }
    return DoIoctl(*dev, fd, request, arg);
}

std::size_t SimulatedV4l2::CopyFrame(Device& dev, std::uint32_t ms,
                                     std::vector<std::uint8_t>& target) {
    // The camera's controls act on the picture as a lookup per byte over the rendered
    // frame: the frames stay rendered once, and a change shows in the next frame.
    const bool yuv = IsYuvPixelFormat(dev.pixelFormat);
    const SimulatedControls::PictureTables& tables = dev.controls.Tables(yuv);
    if (!tables.identity && dev.pixelFormat == V4L2_PIX_FMT_MJPEG) {
        if (dev.adjustedGeneration != dev.controls.PictureGeneration()) {
            dev.adjustedJpeg.clear();
            dev.adjustedGeneration = dev.controls.PictureGeneration();
        }
        const int position = FrameSet::Position(ms);
        auto it = dev.adjustedJpeg.find(position);
        if (it == dev.adjustedJpeg.end()) {
            Bitmap scene =
                RenderScene(dev.width, dev.height,
                            static_cast<std::uint32_t>(position) * kMotionMs / kMovingPositions);
            ApplyPictureTables(
                tables, V4L2_PIX_FMT_BGR24, dev.width, dev.height,
                static_cast<std::size_t>(scene.Stride()), scene.ScanLine(0),
                static_cast<std::size_t>(scene.Stride()) * static_cast<std::size_t>(dev.height));
            JpegEncoder jpeg;
            it = dev.adjustedJpeg
                     .emplace(position, Encode(dev.pixelFormat, scene, jpeg,
                                               dev.description.mjpegHuffmanTables))
                     .first;
        }
        const std::size_t used = std::min(it->second.size(), target.size());
        std::memcpy(target.data(), it->second.data(), used);
        return used;
    }
    const std::size_t used = dev.frames->CopyInto(ms, target.data(), target.size());
    if (!tables.identity) {
        ApplyPictureTables(tables, dev.pixelFormat, dev.width, dev.height,
                           BytesPerLine(dev.pixelFormat, dev.width, dev.description.rowPadding),
                           target.data(), used);
    }
    return used;
}

int SimulatedV4l2::Dequeue(Device& dev, void* arg) {
    auto* buf = static_cast<v4l2_buffer*>(arg);
    if (buf->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buf->memory != V4L2_MEMORY_MMAP) {
        return Fail(EINVAL);
    }
    if (!dev.streaming) {
        return Fail(EINVAL);
    }
    if (dev.failDequeueCount > 0) {
        --dev.failDequeueCount;
        return Fail(dev.failDequeueErr);
    }
    const auto now = Clock::now();
    const auto due = dev.NextDue();
    if (dev.queue.empty() || now < due) {
        return Fail(EAGAIN);
    }
    // Frames that fell due while no buffer was queued are lost, as in a real driver:
    // the sequence number jumps, and the frame delivered is the newest one captured.
    std::uint64_t missed = 0;
    const Clock::time_point captured = dev.NewestCapture(due, now, missed);
    const std::uint64_t frame = dev.nextFrame + missed;
    const int index = dev.queue.front();
    dev.queue.pop_front();
    dev.bufferQueued[static_cast<std::size_t>(index)] = false;

    // The scene is a clock: its square starts moving every 6 s of camera time.
    const auto ms = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(captured - dev.streamStart).count());
    std::vector<std::uint8_t>& target = *dev.buffers[static_cast<std::size_t>(index)];
    const std::size_t used = CopyFrame(dev, ms, target);

    std::memset(buf, 0, sizeof(*buf));
    buf->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf->memory = V4L2_MEMORY_MMAP;
    buf->index = static_cast<std::uint32_t>(index);
    buf->bytesused = static_cast<std::uint32_t>(used);
    buf->length = static_cast<std::uint32_t>(target.size());
    buf->sequence = static_cast<std::uint32_t>(frame);
    buf->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    // The capture time on the monotonic clock, which steady_clock reads on Linux.
    const auto sinceBoot =
        std::chrono::duration_cast<std::chrono::microseconds>(captured.time_since_epoch());
    buf->timestamp.tv_sec = static_cast<time_t>(sinceBoot.count() / 1000000);
    buf->timestamp.tv_usec = static_cast<suseconds_t>(sinceBoot.count() % 1000000);
    buf->m.offset = static_cast<std::uint32_t>(index) << 20;
    dev.nextFrame = frame + 1;
    dev.lastCapture = captured;
    ++dev.delivered;
    return 0;
}

int SimulatedV4l2::DoIoctl(Device& dev, int fd, unsigned long request, void* arg) {
    const bool videoNode = !dev.description.metadataNode;
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(arg);
            std::memset(cap, 0, sizeof(*cap));
            std::snprintf(reinterpret_cast<char*>(cap->driver), sizeof(cap->driver), "uvcvideo");
            std::snprintf(reinterpret_cast<char*>(cap->card), sizeof(cap->card), "%s",
                          dev.description.card.c_str());
            std::snprintf(reinterpret_cast<char*>(cap->bus_info), sizeof(cap->bus_info),
                          "usb-sim-%d", dev.number);
            cap->version = 0x060100;
            cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE |
                                V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT | V4L2_CAP_DEVICE_CAPS;
            cap->device_caps = (videoNode ? V4L2_CAP_VIDEO_CAPTURE : V4L2_CAP_META_CAPTURE) |
                               V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* f = static_cast<v4l2_fmtdesc*>(arg);
            if (!videoNode || f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
                f->index >= dev.description.formats.size()) {
                return Fail(EINVAL);
            }
            const std::uint32_t index = f->index;
            if (dev.description.formats[index].enumError != 0) {
                return Fail(dev.description.formats[index].enumError);
            }
            const std::uint32_t code = dev.description.formats[index].pixelFormat;
            std::memset(f, 0, sizeof(*f));
            f->index = index;
            f->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            f->pixelformat = code;
            f->flags = code == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
            std::snprintf(reinterpret_cast<char*>(f->description), sizeof(f->description), "%s",
                          Description(code));
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            if (!dev.description.enumFrameSizes) {
                return Fail(ENOTTY);
            }
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            const SimPixelFormat* format = videoNode ? dev.Format(s->pixel_format) : nullptr;
            if (format == nullptr) {
                return Fail(EINVAL);
            }
            if (format->stepwise) {
                if (s->index != 0) {
                    return Fail(EINVAL);
                }
                const SimStepwiseSizes& r = *format->stepwise;
                s->type = r.continuous ? V4L2_FRMSIZE_TYPE_CONTINUOUS : V4L2_FRMSIZE_TYPE_STEPWISE;
                s->stepwise = {static_cast<std::uint32_t>(r.minWidth),
                               static_cast<std::uint32_t>(r.maxWidth),
                               static_cast<std::uint32_t>(r.continuous ? 1 : r.stepWidth),
                               static_cast<std::uint32_t>(r.minHeight),
                               static_cast<std::uint32_t>(r.maxHeight),
                               static_cast<std::uint32_t>(r.continuous ? 1 : r.stepHeight)};
                return 0;
            }
            if (s->index >= format->sizes.size()) {
                return Fail(EINVAL);
            }
            s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            s->discrete.width = static_cast<std::uint32_t>(format->sizes[s->index].first);
            s->discrete.height = static_cast<std::uint32_t>(format->sizes[s->index].second);
            return 0;
        }
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT:
        case VIDIOC_TRY_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            if (!videoNode || f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
                return Fail(EINVAL);
            }
            std::uint32_t code = dev.pixelFormat;
            int w = dev.width;
            int h = dev.height;
            if (request != VIDIOC_G_FMT) {
                if (request == VIDIOC_S_FMT && dev.failSetFormatErr != 0) {
                    const int err = dev.failSetFormatErr;
                    dev.failSetFormatErr = 0;
                    return Fail(err);
                }
                // A format is changed only while no buffers are allocated.
                if (request == VIDIOC_S_FMT && (dev.streaming || !dev.buffers.empty())) {
                    return Fail(EBUSY);
                }
                // Like a driver, adjust a request to something the device offers.
                const SimPixelFormat* format = dev.Format(f->fmt.pix.pixelformat);
                if (format == nullptr) {
                    format = &dev.description.formats.front();
                }
                code = format->pixelFormat;
                w = static_cast<int>(f->fmt.pix.width);
                h = static_cast<int>(f->fmt.pix.height);
                if (format->stepwise) {
                    const SimStepwiseSizes& r = *format->stepwise;
                    w = std::clamp(w, r.minWidth, r.maxWidth);
                    h = std::clamp(h, r.minHeight, r.maxHeight);
                    w -= (w - r.minWidth) % std::max(1, r.stepWidth);
                    h -= (h - r.minHeight) % std::max(1, r.stepHeight);
                } else if (std::find(format->sizes.begin(), format->sizes.end(),
                                     std::make_pair(w, h)) == format->sizes.end()) {
                    w = format->sizes.front().first;
                    h = format->sizes.front().second;
                }
                if (request == VIDIOC_S_FMT) {
                    dev.pixelFormat = code;
                    dev.width = w;
                    dev.height = h;
                }
            }
            std::memset(&f->fmt, 0, sizeof(f->fmt));
            f->fmt.pix.width = static_cast<std::uint32_t>(w);
            f->fmt.pix.height = static_cast<std::uint32_t>(h);
            f->fmt.pix.pixelformat = code;
            f->fmt.pix.field = V4L2_FIELD_NONE;
            f->fmt.pix.bytesperline = BytesPerLine(code, w, dev.description.rowPadding);
            f->fmt.pix.sizeimage =
                static_cast<std::uint32_t>(SizeImage(code, w, h, dev.description.rowPadding));
            f->fmt.pix.colorspace =
                code == V4L2_PIX_FMT_MJPEG ? V4L2_COLORSPACE_JPEG : V4L2_COLORSPACE_SRGB;
            return 0;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            auto* p = static_cast<v4l2_streamparm*>(arg);
            if (!videoNode || p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
                return Fail(EINVAL);
            }
            // The rate is fixed by the format; a request is answered with it.
            std::memset(&p->parm, 0, sizeof(p->parm));
            p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            p->parm.capture.timeperframe = {1, static_cast<std::uint32_t>(dev.FramesPerSecond())};
            p->parm.capture.readbuffers = 0;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            if (!videoNode || r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
                r->memory != V4L2_MEMORY_MMAP) {
                return Fail(EINVAL);
            }
            if (dev.streaming || (dev.bufferOwner >= 0 && dev.bufferOwner != fd)) {
                return Fail(EBUSY);
            }
            dev.ReleaseBuffers();
            if (r->count == 0) {
                return 0;
            }
            const std::uint32_t count = std::clamp<std::uint32_t>(r->count, 2, kMaxBuffers);
            const std::size_t size =
                SizeImage(dev.pixelFormat, dev.width, dev.height, dev.description.rowPadding);
            for (std::uint32_t i = 0; i < count; ++i) {
                dev.buffers.push_back(std::make_shared<std::vector<std::uint8_t>>(size));
                dev.bufferQueued.push_back(false);
            }
            dev.bufferOwner = fd;
            r->count = count;
            return 0;
        }
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP ||
                b->index >= dev.buffers.size()) {
                return Fail(EINVAL);
            }
            const std::uint32_t index = b->index;
            if (request == VIDIOC_QBUF) {
                if (dev.bufferQueued[index]) {
                    return Fail(EINVAL);
                }
                dev.bufferQueued[index] = true;
                dev.queue.push_back(static_cast<int>(index));
            }
            b->length = static_cast<std::uint32_t>(dev.buffers[index]->size());
            b->m.offset = index << 20;
            b->flags = dev.bufferQueued[index] ? V4L2_BUF_FLAG_QUEUED : 0;
            return 0;
        }
        case VIDIOC_DQBUF:
            return Dequeue(dev, arg);
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF: {
            if (!videoNode || *static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
                return Fail(EINVAL);
            }
            if (request == VIDIOC_STREAMOFF) {
                // Every buffer returns to the application, dequeued.
                dev.streaming = false;
                dev.queue.clear();
                std::fill(dev.bufferQueued.begin(), dev.bufferQueued.end(), false);
                return 0;
            }
            if (dev.buffers.empty()) {
                return Fail(EINVAL);
            }
            if (!dev.streaming) {
                if (!dev.frames || dev.framesFormat != dev.pixelFormat ||
                    dev.framesWidth != dev.width || dev.framesHeight != dev.height) {
                    dev.frames = FramesFor(dev);
                    dev.framesFormat = dev.pixelFormat;
                    dev.framesWidth = dev.width;
                    dev.framesHeight = dev.height;
                }
                dev.streaming = true;
                dev.streamStart = Clock::now();
                dev.nextFrame = 0;
            }
            return 0;
        }
        default:
            if (SimulatedControls::IsControlRequest(request)) {
                if (dev.streaming && !dev.busyWhileStreaming.empty()) {
                    if (request == VIDIOC_S_CTRL &&
                        dev.busyWhileStreaming.count(static_cast<v4l2_control*>(arg)->id) != 0) {
                        return Fail(EBUSY);
                    }
                    if (request == VIDIOC_S_EXT_CTRLS) {
                        const auto* list = static_cast<v4l2_ext_controls*>(arg);
                        for (std::uint32_t i = 0; i < list->count && list->controls != nullptr;
                             ++i) {
                            if (dev.busyWhileStreaming.count(list->controls[i].id) != 0) {
                                return Fail(EBUSY);
                            }
                        }
                    }
                }
                const int result = dev.controls.Ioctl(fd, request, arg);
                wake_.notify_all();  // a poll may be waiting for the events this caused
                return result;
            }
            return Fail(ENOTTY);
    }
}

SimulatedV4l2& SharedSimulatedDriver() {
    static SimulatedV4l2* driver = [] {
        auto* d = new SimulatedV4l2;  // lives to the end of the program: capture threads
                                      // may still use it while static objects go away
        d->AddDevice(SimulatedV4l2::SimulatedCameraSpec(), 0);
        return d;
    }();
    return *driver;
}

std::string SimulatedCameraNode() {
    return "/dev/video0";
}

}  // namespace tl::capture
