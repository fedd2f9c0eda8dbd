#include "capture/v4l2_capture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "capture/frame_conversion.h"
#include "capture/simulated_v4l2.h"
#include "capture/v4l2_controls.h"

namespace tl::capture {

namespace {

constexpr int kBufferCount = 4;
// The streaming thread wakes at least this often to see a stop request.
constexpr int kPollMs = 50;
// A run of failed dequeues this long means the device stopped delivering for good.
constexpr int kMaxConsecutiveErrors = 50;
// Control events taken in one go before the thread looks at frames again.
constexpr int kMaxEventsPerWake = 64;
// A list request that keeps failing (a driver that answers every index with the same
// error) ends the list after this many entries in a row.
constexpr int kMaxSkippedRequests = 8;

// The amplifier's properties on V4L2 controls; 0 where V4L2 has no counterpart. The
// automatic mode of a property is a separate control on V4L2.
struct PropertyControls {
    std::uint32_t value;
    std::uint32_t automatic;
};
constexpr PropertyControls kPropertyControls[] = {
    {V4L2_CID_BRIGHTNESS, V4L2_CID_AUTOBRIGHTNESS},
    {V4L2_CID_CONTRAST, 0},
    {V4L2_CID_HUE, V4L2_CID_HUE_AUTO},
    {V4L2_CID_SATURATION, 0},
    {V4L2_CID_SHARPNESS, 0},
    {V4L2_CID_GAMMA, 0},
    {0, 0},  // colour enable: no V4L2 control
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE},
    {V4L2_CID_BACKLIGHT_COMPENSATION, 0},
    {V4L2_CID_GAIN, V4L2_CID_AUTOGAIN},
};

const PropertyControls& ControlsOf(TVideoProperty p) {
    return kPropertyControls[static_cast<int>(p)];
}

std::uint32_t SampleSize(std::uint32_t fourcc, int w, int h) {
    const auto pixels = static_cast<std::uint32_t>(w) * static_cast<std::uint32_t>(h);
    if (fourcc == kFourCCRgb) {
        return pixels * 3;
    }
    if (fourcc == FourCC('Y', 'U', 'Y', '2')) {
        return pixels * 2;
    }
    if (fourcc == FourCC('I', '4', '2', '0') || fourcc == FourCC('Y', 'V', '1', '2')) {
        return pixels * 3 / 2;
    }
    return pixels * 3;  // compressed: the uncompressed size bounds it
}

std::string CardName(const v4l2_capability& cap) {
    const char* card = reinterpret_cast<const char*>(cap.card);
    return std::string(card, strnlen(card, sizeof(cap.card)));
}

std::string BusInfo(const v4l2_capability& cap) {
    const char* bus = reinterpret_cast<const char*>(cap.bus_info);
    return std::string(bus, strnlen(bus, sizeof(cap.bus_info)));
}

bool IsVideoCapture(const v4l2_capability& cap) {
    // A UVC camera has a second node for metadata; its device capabilities (unlike the
    // physical device's) do not include video capture.
    const std::uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0;
}

class V4l2Device final : public CaptureDevice {
  public:
    V4l2Device(V4l2System& system, int fd, std::string path)
        : sys_(system), fd_(fd), path_(std::move(path)) {}
    ~V4l2Device() override {
        StopStreaming();
        sys_.Close(fd_);
    }
    V4l2Device(const V4l2Device&) = delete;
    V4l2Device& operator=(const V4l2Device&) = delete;

    // Only EINVAL ends a list. Any other failure of one request (a driver without
    // VIDIOC_ENUM_FRAMESIZES answers ENOTTY, a camera in trouble EIO) skips that entry,
    // so a camera that answers part of the questions can still be opened.
    int Capabilities(std::vector<FormatCapability>& formats) override {
        formats.clear();
        int failuresInARow = 0;
        for (std::uint32_t i = 0; failuresInARow < kMaxSkippedRequests; ++i) {
            v4l2_fmtdesc desc{};
            desc.index = i;
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (Ioctl(VIDIOC_ENUM_FMT, &desc) < 0) {
                if (errno == EINVAL) {
                    break;  // end of the list
                }
                ++failuresInARow;
                continue;
            }
            failuresInARow = 0;
            AddFrameSizes(desc.pixelformat, formats);
        }
        return kOk;
    }

    int GetFormat(StreamFormat& format) override {
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(VIDIOC_G_FMT, &f) < 0) {
            return FailureFromErrno(errno);
        }
        format.width = static_cast<int>(f.fmt.pix.width);
        format.height = static_cast<int>(f.fmt.pix.height);
        format.fourcc = FourCCFromV4l2(f.fmt.pix.pixelformat);
        format.bytesPerLine = static_cast<int>(f.fmt.pix.bytesperline);
        return kOk;
    }

    int SetFormat(const FormatCapability& format) override {
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = static_cast<std::uint32_t>(format.width);
        f.fmt.pix.height = static_cast<std::uint32_t>(format.height);
        f.fmt.pix.pixelformat = format.nativeFormat;
        f.fmt.pix.field = V4L2_FIELD_ANY;
        if (Ioctl(VIDIOC_S_FMT, &f) < 0) {
            return FailureFromErrno(errno);
        }
        return kOk;
    }

    int NominalFrameRate(std::uint32_t& numerator, std::uint32_t& denominator) override {
        v4l2_streamparm p{};
        p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(VIDIOC_G_PARM, &p) < 0) {
            return FailureFromErrno(errno);
        }
        // timeperframe is seconds per frame: its inverse is the rate. A driver without
        // V4L2_CAP_TIMEPERFRAME leaves it 0/0.
        const v4l2_fract& t = p.parm.capture.timeperframe;
        if ((p.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) == 0 || t.numerator == 0 ||
            t.denominator == 0) {
            return kNothingDone;
        }
        numerator = t.denominator;
        denominator = t.numerator;
        return kOk;
    }

    int StartStreaming(SampleCallback callback) override {
        if (thread_.joinable()) {
            return kNothingDone;
        }
        v4l2_requestbuffers req{};
        req.count = kBufferCount;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(VIDIOC_REQBUFS, &req) < 0) {
            return FailureFromErrno(errno);
        }
        const int result = MapAndQueue(req.count);
        if (result != kOk) {
            ReleaseBuffers();
            return result;
        }
        SubscribeOnce();
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(VIDIOC_STREAMON, &type) < 0) {
            const int err = errno;
            ReleaseBuffers();
            return FailureFromErrno(err);
        }
        stop_.store(false);
        ended_.store(false);
        callback_ = std::move(callback);
        thread_ = std::thread([this] { StreamLoop(); });
        return kOk;
    }

    void StopStreaming() override {
        if (!thread_.joinable()) {
            return;
        }
        stop_.store(true);
        thread_.join();
        callback_ = nullptr;
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Ioctl(VIDIOC_STREAMOFF, &type);  // fails harmlessly on an unplugged device
        ReleaseBuffers();
    }

    bool Streaming() const override { return thread_.joinable(); }
    bool StreamEnded() const override { return ended_.load(); }

    bool HasVideoProcAmp() override {
        for (const PropertyControls& c : kPropertyControls) {
            v4l2_queryctrl q{};
            q.id = c.value;
            if (c.value != 0 && Ioctl(VIDIOC_QUERYCTRL, &q) == 0 &&
                (q.flags & V4L2_CTRL_FLAG_DISABLED) == 0) {
                return true;
            }
        }
        return false;
    }

    int GetPropertyRange(TVideoProperty property, PropertyRange& range) override {
        if (!HasVideoProcAmp()) {
            return kNothingDone;
        }
        const PropertyControls& c = ControlsOf(property);
        v4l2_queryctrl q{};
        q.id = c.value;
        if (c.value == 0) {
            return FailureFromErrno(EINVAL);
        }
        if (Ioctl(VIDIOC_QUERYCTRL, &q) < 0) {
            return FailureFromErrno(errno);
        }
        if ((q.flags & V4L2_CTRL_FLAG_DISABLED) != 0) {
            return FailureFromErrno(EINVAL);
        }
        range.min = q.minimum;
        range.max = q.maximum;
        range.step = q.step;
        range.defaultValue = q.default_value;
        range.hasAutoMode = HasControl(c.automatic);
        return kOk;
    }

    int GetProperty(TVideoProperty property, int& value, int& flags) override {
        if (!HasVideoProcAmp()) {
            return kNothingDone;
        }
        const PropertyControls& c = ControlsOf(property);
        if (c.value == 0) {
            return FailureFromErrno(EINVAL);
        }
        v4l2_control ctrl{};
        ctrl.id = c.value;
        if (Ioctl(VIDIOC_G_CTRL, &ctrl) < 0) {
            return FailureFromErrno(errno);
        }
        value = ctrl.value;
        flags = kPropertyFlagsManual;
        v4l2_control automatic{};
        automatic.id = c.automatic;
        if (c.automatic != 0 && Ioctl(VIDIOC_G_CTRL, &automatic) == 0 && automatic.value != 0) {
            flags = kPropertyFlagsAuto;
        }
        return kOk;
    }

    int SetProperty(TVideoProperty property, int value, int flags) override {
        if (!HasVideoProcAmp()) {
            return kNothingDone;
        }
        const PropertyControls& c = ControlsOf(property);
        if (c.value == 0) {
            return FailureFromErrno(EINVAL);
        }
        const bool hasAuto = HasControl(c.automatic);
        if ((flags & kPropertyFlagsAuto) != 0) {
            // The device adjusts the value itself; without an automatic control for
            // this property there is nothing to do.
            if (!hasAuto) {
                return kNothingDone;
            }
            return SetControl(c.automatic, 1);
        }
        if (hasAuto) {
            // The value control of an automatic property is read-only while the
            // automatic mode is on, so the mode goes off first.
            const int r = SetControl(c.automatic, 0);
            if (r != kOk) {
                return r;
            }
        }
        return SetControl(c.value, value);
    }

    int Controls(std::vector<CameraControl>& controls) override {
        const int result = EnumerateControls(sys_, fd_, controls);
        if (result != kOk) {
            return result;
        }
        return controls.empty() ? kNothingDone : kOk;
    }

    int QueryControl(std::uint32_t id, CameraControl& control) override {
        return capture::QueryControl(sys_, fd_, id, control);
    }

    int SetControl(std::uint32_t id, std::int64_t value, std::int64_t& applied) override {
        return SetControlValue(sys_, fd_, id, value, applied);
    }

    void SetControlEventCallback(std::function<void(const ControlEvent&)> callback) override {
        std::lock_guard lock(eventMutex_);
        eventCallback_ = std::move(callback);
    }

    // Looked up once per opening: a camera plugged in later with the same serial does not
    // change the name this one goes by while it runs.
    int Identity(CameraIdentity& identity) override {
        if (identityKnown_) {
            identity = identity_;
            return kOk;
        }
        v4l2_capability cap{};
        if (Ioctl(VIDIOC_QUERYCAP, &cap) < 0) {
            return FailureFromErrno(errno);
        }
        CameraIdentity found;
        found.card = CardName(cap);
        found.busInfo = BusInfo(cap);
        if (sys_.UsbIdentity(path_, found.usbId, found.serial) != 0) {
            found.usbId.clear();
            found.serial.clear();
        } else {
            found.usbDevicePath = sys_.UsbDevicePath(path_);
        }
        if (!found.serial.empty()) {
            // Another capture node of the same serial on another port is another camera.
            for (const std::string& node : sys_.ListVideoNodes()) {
                std::string usbId;
                std::string serial;
                if (node == path_ || sys_.UsbIdentity(node, usbId, serial) != 0 ||
                    usbId != found.usbId || serial != found.serial) {
                    continue;
                }
                const int fd = sys_.Open(node, O_RDWR | O_NONBLOCK);
                if (fd < 0) {
                    continue;
                }
                v4l2_capability other{};
                if (sys_.Ioctl(fd, VIDIOC_QUERYCAP, &other) == 0 && IsVideoCapture(other) &&
                    BusInfo(other) != found.busInfo) {
                    found.serialShared = true;
                }
                sys_.Close(fd);
            }
        }
        identity_ = found;
        identityKnown_ = true;
        identity = found;
        return kOk;
    }

  private:
    struct MappedBuffer {
        void* address = nullptr;
        std::size_t length = 0;
    };

    int Ioctl(unsigned long request, void* arg) { return sys_.Ioctl(fd_, request, arg); }

    // Subscribes to the change events of every control, once per open device (a
    // subscription lasts as long as the descriptor). A driver without events still
    // streams; the dialog then only knows what it set itself.
    void SubscribeOnce() {
        if (subscribed_) {
            return;
        }
        subscribed_ = true;
        std::vector<CameraControl> controls;
        if (EnumerateControls(sys_, fd_, controls) == kOk) {
            SubscribeControlEvents(sys_, fd_, controls);
        }
    }

    // Streaming thread: hands every pending control event to the callback.
    void DrainControlEvents() {
        ControlEvent event;
        for (int n = 0; n < kMaxEventsPerWake && DequeueControlEvent(sys_, fd_, event) == kOk;
             ++n) {
            std::lock_guard lock(eventMutex_);
            if (eventCallback_) {
                eventCallback_(event);
            }
        }
    }

    // Appends the sizes the device offers `pixelFormat` in.
    void AddFrameSizes(std::uint32_t pixelFormat, std::vector<FormatCapability>& formats) {
        const std::uint32_t fourcc = FourCCFromV4l2(pixelFormat);
        const auto add = [&](int w, int h) {
            formats.push_back({w, h, SampleSize(fourcc, w, h), fourcc, pixelFormat});
        };
        int failuresInARow = 0;
        for (std::uint32_t k = 0; failuresInARow < kMaxSkippedRequests; ++k) {
            v4l2_frmsizeenum size{};
            size.index = k;
            size.pixel_format = pixelFormat;
            if (Ioctl(VIDIOC_ENUM_FRAMESIZES, &size) < 0) {
                if (errno == EINVAL) {
                    return;
                }
                if (errno == ENOTTY) {
                    // No size list at all: the size the driver is set to is the one
                    // size known to work.
                    v4l2_format current{};
                    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                    if (k == 0 && Ioctl(VIDIOC_G_FMT, &current) == 0) {
                        add(static_cast<int>(current.fmt.pix.width),
                            static_cast<int>(current.fmt.pix.height));
                    }
                    return;
                }
                ++failuresInARow;
                continue;
            }
            failuresInARow = 0;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                add(static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height));
                continue;
            }
            const v4l2_frmsize_stepwise& s = size.stepwise;
            for (const auto& [w, h] : CommonSizesWithin(
                     static_cast<int>(s.min_width), static_cast<int>(s.max_width),
                     static_cast<int>(s.step_width), static_cast<int>(s.min_height),
                     static_cast<int>(s.max_height), static_cast<int>(s.step_height))) {
                add(w, h);
            }
            return;  // a range is the only entry of its format
        }
    }

    bool HasControl(std::uint32_t id) {
        if (id == 0) {
            return false;
        }
        v4l2_queryctrl q{};
        q.id = id;
        return Ioctl(VIDIOC_QUERYCTRL, &q) == 0 && (q.flags & V4L2_CTRL_FLAG_DISABLED) == 0;
    }

    int SetControl(std::uint32_t id, int value) {
        v4l2_control ctrl{};
        ctrl.id = id;
        ctrl.value = value;
        return Ioctl(VIDIOC_S_CTRL, &ctrl) < 0 ? FailureFromErrno(errno) : kOk;
    }

    int MapAndQueue(std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (Ioctl(VIDIOC_QUERYBUF, &b) < 0) {
                return FailureFromErrno(errno);
            }
            void* address = sys_.Mmap(b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                                      static_cast<std::int64_t>(b.m.offset));
            if (address == MAP_FAILED) {
                return FailureFromErrno(errno);
            }
            buffers_.push_back({address, b.length});
            if (Ioctl(VIDIOC_QBUF, &b) < 0) {
                return FailureFromErrno(errno);
            }
        }
        return kOk;
    }

    void ReleaseBuffers() {
        for (const MappedBuffer& b : buffers_) {
            sys_.Munmap(b.address, b.length);
        }
        buffers_.clear();
        v4l2_requestbuffers req{};
        req.count = 0;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        Ioctl(VIDIOC_REQBUFS, &req);
    }

    // The streaming thread: wait for a filled buffer, hand it to the callback, give it
    // back to the driver. It ends on a stop request, or by itself when the device is
    // gone (ENODEV, POLLERR/POLLHUP after an unplug) or fails without pause.
    void StreamLoop() {
        int consecutiveErrors = 0;
        while (!stop_.load()) {
            // POLLPRI: a control changed (V4L2_EVENT_CTRL).
            const int events = sys_.Poll(fd_, POLLIN | POLLPRI, kPollMs);
            if (events < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (events == 0) {
                continue;
            }
            if ((events & POLLPRI) != 0) {
                DrainControlEvents();
            }
            if ((events & POLLIN) == 0 && (events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                break;
            }
            if ((events & POLLIN) == 0) {
                continue;  // only events
            }
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            if (Ioctl(VIDIOC_DQBUF, &b) < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    continue;
                }
                // EIO is a transfer error the driver may recover from (a lost frame);
                // anything else, ENODEV above all, ends the stream.
                if (errno == EIO && ++consecutiveErrors < kMaxConsecutiveErrors) {
                    continue;
                }
                break;
            }
            consecutiveErrors = 0;
            if (b.index < buffers_.size() && b.bytesused > 0 &&
                (b.flags & V4L2_BUF_FLAG_ERROR) == 0) {
                const std::size_t used =
                    std::min<std::size_t>(b.bytesused, buffers_[b.index].length);
                callback_(static_cast<const std::uint8_t*>(buffers_[b.index].address), used,
                          SampleTime(b));
            }
            if (Ioctl(VIDIOC_QBUF, &b) < 0) {
                break;
            }
        }
        ended_.store(!stop_.load());
    }

    // When the sample was captured. uvcvideo stamps a buffer with the monotonic clock at
    // the start of the frame's transfer; a driver whose stamps come from another clock
    // (or from nowhere) gets the time of the dequeue, which is late by the same delivery
    // delay for every frame.
    static CaptureTime SampleTime(const v4l2_buffer& b) {
        if ((b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
            (b.timestamp.tv_sec != 0 || b.timestamp.tv_usec != 0)) {
            return static_cast<CaptureTime>(b.timestamp.tv_sec) * 1000000 + b.timestamp.tv_usec;
        }
        return MonotonicNow();
    }

    V4l2System& sys_;
    const int fd_;
    const std::string path_;
    CameraIdentity identity_;  // GUI thread only
    bool identityKnown_ = false;
    std::vector<MappedBuffer> buffers_;  // written before the thread starts, read by it
    SampleCallback callback_;            // set before the thread starts, reset after join
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    bool subscribed_ = false;  // the thread that starts streaming only
    // Protects eventCallback_: replaced on the GUI thread, called on the streaming thread.
    std::mutex eventMutex_;
    std::function<void(const ControlEvent&)> eventCallback_;
};

// Lists the kernel's cameras and, once the simulated camera is enabled, the simulated
// driver's; the choice is made on every enumeration, so enabling takes effect at once.
class DefaultFramework final : public CaptureFramework {
  public:
    int EnumerateDevices(std::vector<DeviceEntry>& devices) override {
        return Current().EnumerateDevices(devices);
    }
    std::unique_ptr<CaptureDevice> Bind(const DeviceEntry& device, int& result) override {
        return Current().Bind(device, result);
    }
    std::vector<std::string> DeniedDevices() const override { return Current().DeniedDevices(); }

  private:
    static V4l2Framework& Current() {
        static V4l2Framework real({&KernelV4l2System()});
        static V4l2Framework withSimulated({&KernelV4l2System(), &SharedSimulatedDriver()});
        return SimulatedCameraEnabled() ? withSimulated : real;
    }
};

std::atomic<bool> gSimulatedCamera{false};

}  // namespace

V4l2Framework::V4l2Framework(std::vector<V4l2System*> systems) : systems_(std::move(systems)) {}

int V4l2Framework::EnumerateDevices(std::vector<DeviceEntry>& devices) {
    devices.clear();
    denied_.clear();
    for (std::size_t s = 0; s < systems_.size(); ++s) {
        V4l2System& sys = *systems_[s];
        for (const std::string& node : sys.ListVideoNodes()) {
            const int fd = sys.Open(node, O_RDWR | O_NONBLOCK);
            if (fd < 0) {
                // Not ours to list; a refused permission is remembered, because it is
                // what a user without the "video" group needs to hear about.
                if (errno == EACCES || errno == EPERM) {
                    denied_.push_back(node);
                }
                continue;
            }
            v4l2_capability cap{};
            if (sys.Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && IsVideoCapture(cap)) {
                devices.push_back({CardName(cap), node, static_cast<int>(s)});
            }
            sys.Close(fd);
        }
    }
    return kOk;
}

std::vector<std::string> V4l2Framework::DeniedDevices() const {
    return denied_;
}

std::unique_ptr<CaptureDevice> V4l2Framework::Bind(const DeviceEntry& device, int& result) {
    if (device.source < 0 || static_cast<std::size_t>(device.source) >= systems_.size()) {
        result = kFail;
        return nullptr;
    }
    return OpenV4l2Device(*systems_[static_cast<std::size_t>(device.source)], device.path, result);
}

std::unique_ptr<CaptureDevice> OpenV4l2Device(V4l2System& system, const std::string& path,
                                              int& result) {
    const int fd = system.Open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        result = FailureFromErrno(errno);
        return nullptr;
    }
    v4l2_capability cap{};
    if (system.Ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0 || !IsVideoCapture(cap)) {
        result = FailureFromErrno(errno == 0 ? ENODEV : errno);
        system.Close(fd);
        return nullptr;
    }
    result = kOk;
    return std::make_unique<V4l2Device>(system, fd, path);
}

std::uint32_t FourCCFromV4l2(std::uint32_t pixelFormat) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_YUYV:
            return FourCC('Y', 'U', 'Y', '2');
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG:
            return FourCC('M', 'J', 'P', 'G');
        case V4L2_PIX_FMT_BGR24:
            return kFourCCRgb;
        case V4L2_PIX_FMT_YUV420:
            return FourCC('I', '4', '2', '0');
        case V4L2_PIX_FMT_YVU420:
            return FourCC('Y', 'V', '1', '2');
        default:
            return pixelFormat;  // V4L2 codes are four characters, low byte first too
    }
}

std::vector<std::pair<int, int>> CommonSizesWithin(int minWidth, int maxWidth, int stepWidth,
                                                   int minHeight, int maxHeight, int stepHeight) {
    static constexpr std::pair<int, int> kCommon[] = {
        {160, 120},   {176, 144},   {320, 180},  {320, 240},  {352, 288},   {424, 240},
        {640, 360},   {640, 480},   {800, 448},  {800, 600},  {848, 480},   {960, 540},
        {1024, 576},  {1024, 768},  {1280, 720}, {1280, 960}, {1280, 1024}, {1600, 1200},
        {1920, 1080}, {2560, 1440}, {3840, 2160}};
    stepWidth = std::max(1, stepWidth);
    stepHeight = std::max(1, stepHeight);
    std::vector<std::pair<int, int>> sizes;
    for (const auto& [w, h] : kCommon) {
        if (w >= minWidth && w <= maxWidth && h >= minHeight && h <= maxHeight &&
            (w - minWidth) % stepWidth == 0 && (h - minHeight) % stepHeight == 0) {
            sizes.emplace_back(w, h);
        }
    }
    return sizes;
}

CaptureFramework& DefaultCaptureFramework() {
    static DefaultFramework framework;
    return framework;
}

void EnableSimulatedCamera() {
    gSimulatedCamera.store(true);
}

bool SimulatedCameraEnabled() {
    return gSimulatedCamera.load();
}

CaptureTime MonotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<CaptureTime>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::string FourCCListText(std::uint32_t fourcc) {
    if (fourcc == kFourCCRgb) {
        return "RGB ";
    }
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        text[static_cast<std::size_t>(i)] = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    }
    return text;
}

}  // namespace tl::capture
