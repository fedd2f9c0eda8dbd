#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/v4l2_system.h"
#include "common/bitmap.h"

namespace tl::capture {

// A simulated V4L2 camera driver behind the system-call seam. It answers the ioctls a
// UVC camera answers (capabilities, formats, frame sizes, G/S_FMT, mmap buffers,
// STREAMON/OFF, DQBUF with frames paced at the stream's rate, controls) and can be
// told to fail, so the real V4L2 code runs against it in tests and in the program's
// simulated-camera mode.
//
// Its picture is a still scene in which a bright square moves from left to right
// during the first 2 s of every 6 s. The frames are rendered once per format and size
// (a handful of square positions, kept for the process in a small cache shared by all
// devices) and then only copied into the dequeued buffer, so that even a 4K stream costs
// the driver little more than the copy.
//
// Thread safety: every call may come from any thread; one mutex guards all state.

struct SimStepwiseSizes {
    int minWidth = 0, maxWidth = 0, stepWidth = 1;
    int minHeight = 0, maxHeight = 0, stepHeight = 1;
    bool continuous = false;  // reported as V4L2_FRMSIZE_TYPE_CONTINUOUS
};

struct SimPixelFormat {
    std::uint32_t pixelFormat = 0;             // V4L2_PIX_FMT_*
    std::vector<std::pair<int, int>> sizes;    // discrete sizes in the driver's order
    std::optional<SimStepwiseSizes> stepwise;  // instead of discrete sizes
    // Non-zero: VIDIOC_ENUM_FMT for this entry fails with this errno (a driver bug or a
    // transfer error while the camera answers).
    int enumError = 0;
    // Sizes streamed at a rate of their own (frames per second) rather than the device's,
    // as USB cameras send their largest uncompressed size slowly.
    std::map<std::pair<int, int>, int> ratesBySize = {};
};

struct SimDeviceDescription {
    std::string card = "Simulated Camera";
    // Its USB identity (vendor:product and serial, as udev reports them); an empty
    // usbId: not a USB device.
    std::string usbId = "1209:0001";
    std::string serial = "SIM0001";
    // A UVC metadata node: its device capabilities name metadata capture only.
    bool metadataNode = false;
    std::vector<SimPixelFormat> formats;
    int framesPerSecond = 30;
    // The controls of a typical UVC camera (see SimulatedControls); they act on the
    // picture.
    bool controls = true;
    // False: a driver from before VIDIOC_QUERY_EXT_CTRL and VIDIOC_[GS]_EXT_CTRLS (ENOTTY).
    bool extendedControls = true;
    // False: a driver that sends no control events (VIDIOC_SUBSCRIBE_EVENT answers ENOTTY).
    bool controlEvents = true;
    // True: a 64-bit control as well (SimulatedControls::kWideControl).
    bool wideControl = false;
    // False: VIDIOC_ENUM_FRAMESIZES answers ENOTTY, as drivers without it do; the current
    // format (G_FMT) is then the only hint of a size.
    bool enumFrameSizes = true;
    // Bytes added to the end of every row of an uncompressed format, as drivers that
    // align rows for their DMA engine do (half as many on each chroma row of planar
    // 4:2:0, so keep it even). G_FMT and S_FMT report the longer bytesperline.
    int rowPadding = 0;
    // False: Motion-JPEG frames come without their Huffman tables (no DHT segment), as
    // most UVC cameras send them; decoders are to assume the standard tables.
    bool mjpegHuffmanTables = true;
    // The node exists but this user may not open it (EACCES), as a camera of the "video"
    // group for a user outside it.
    bool accessDenied = false;
};

class SimulatedV4l2 final : public V4l2System {
  public:
    SimulatedV4l2();
    ~SimulatedV4l2() override;
    SimulatedV4l2(const SimulatedV4l2&) = delete;
    SimulatedV4l2& operator=(const SimulatedV4l2&) = delete;

    // The device the program lists as "Simulated Camera": YUY2 640x480 and 1280x720,
    // MJPG 640x480, 1280x720, 1920x1080, 2560x1440 and 3840x2160 (without Huffman
    // tables, as UVC cameras send Motion-JPEG), BGR24 and YUV420
    // 640x480, at 30 frames/s; and YUY2 3840x2160 at 5 frames/s, as USB cameras offer it.
    static SimDeviceDescription SimulatedCameraSpec();

    // Adds a node "/dev/video<number>"; a negative number takes the next free one.
    std::string AddDevice(const SimDeviceDescription& description, int number = -1);

    // --- Faults ---
    // The next `count` dequeues fail with `err` (EIO models a transfer error).
    void FailNextDequeues(int err, int count = 1);
    // The next S_FMT fails with `err` (EBUSY: another program holds the device).
    void FailNextSetFormat(int err);
    // The device goes away: its node disappears, ioctls on open descriptors fail with
    // ENODEV and poll reports POLLERR | POLLHUP, as after a USB unplug.
    void Unplug(const std::string& path);
    // From now on `request` (0: every control request) on control `id` (0: every
    // control) of the device fails with `err` (EBUSY: grabbed, EACCES, EINVAL, ENOTTY).
    void FailControl(const std::string& path, unsigned long request, std::uint32_t id, int err);
    // Every control of the device back to its default and every control fault gone, as
    // after a power cycle.
    void ResetControls(const std::string& path);
    // Sets of control `id` fail with EBUSY while the device streams, as some cameras
    // refuse them then (until ResetControls).
    void BusyWhileStreaming(const std::string& path, std::uint32_t id);
    // The camera changes a value by itself, as an automatic mode does: no event.
    void AdjustControl(const std::string& path, std::uint32_t id, int value);

    // --- Observation ---
    int OpenDescriptors() const;
    int MappedBuffers() const;
    bool Streaming(const std::string& path) const;
    std::uint64_t FramesDelivered(const std::string& path) const;
    int ControlValue(const std::string& path, std::uint32_t id) const;
    std::int64_t WideControlValue(const std::string& path) const;
    // Writes of a control's value that reached the driver (taken or not).
    int ControlWrites(const std::string& path, std::uint32_t id) const;

    // The picture of frame time `ms` (since STREAMON) as Bgr24: what every format shows.
    static Bitmap RenderScene(int width, int height, std::uint32_t ms);

    // --- The seam ---
    std::vector<std::string> ListVideoNodes() override;
    int Open(const std::string& path, int flags) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    void* Mmap(std::size_t length, int prot, int flags, int fd, std::int64_t offset) override;
    int Munmap(void* address, std::size_t length) override;
    int Poll(int fd, short events, int timeoutMs) override;
    int UsbIdentity(const std::string& path, std::string& usbId, std::string& serial) override;
    // "/sys/devices/simulated/usb9/9-<number>" for a USB device.
    std::string UsbDevicePath(const std::string& path) override;
    // The moment the device's scene time 0 is, on the monotonic clock in microseconds (its
    // stream start): the square starts to move at this moment and every 6 s after it. 0
    // while the device does not stream.
    std::int64_t SceneOrigin(const std::string& path) const;

  private:
    struct Device;
    struct FrameSet;
    using Clock = std::chrono::steady_clock;

    Device* DeviceOf(int fd) const;  // needs mutex_
    // The plugged device of a node (else the last one that had it); needs mutex_.
    Device* PluggedDevice(const std::string& path) const;
    int DoIoctl(Device& dev, int fd, unsigned long request, void* arg);
    int Dequeue(Device& dev, void* arg);
    std::shared_ptr<const FrameSet> FramesFor(Device& dev);
    // The frame of time `ms` into `target`, with the controls' effect; the bytes used.
    std::size_t CopyFrame(Device& dev, std::uint32_t ms, std::vector<std::uint8_t>& target);
    static int Fail(int err);

    // Protects every member below and all device state.
    mutable std::mutex mutex_;
    // Wakes a waiting Poll when a control change may have queued an event.
    std::condition_variable wake_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::map<int, Device*> descriptors_;  // open descriptor -> its device
    std::map<const void*, std::shared_ptr<std::vector<std::uint8_t>>> mappings_;
    int nextFd_ = 1000;
};

// The process-wide driver behind EnableSimulatedCamera, holding one "Simulated Camera".
SimulatedV4l2& SharedSimulatedDriver();
// The node of "Simulated Camera" in the shared driver.
std::string SimulatedCameraNode();

}  // namespace tl::capture
