#pragma once

// The sound side of a recording, as the rest of the program sees it: the sound server's
// sources (microphones) and a capture stream from one of them. Plain C++: the server's
// client (libpulse) and the simulated microphone both stand behind these interfaces.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tl::audio {

// A moment on the monotonic clock in microseconds: the clock of the V4L2 buffer
// timestamps (capture::CaptureTime), so picture and sound share one time line.
using SoundTime = std::int64_t;

// The monotonic clock now, in microseconds.
SoundTime SoundNow();

// Samples are always signed 16-bit, little-endian, interleaved by channel.
struct SoundFormat {
    int rate = 0;      // frames (one sample per channel) per second
    int channels = 0;  // 1 or 2 (more are mixed down by the server)
    bool Valid() const { return rate > 0 && channels > 0; }
};

struct SourceInfo {
    std::string name;         // the server's name for it: what "SoundSource" keeps
    std::string description;  // what the user is shown
    // Where the device sits, as the server's properties say it (empty when not known):
    // "sysfs.path" ("/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.3/sound/card2")
    // and "device.bus_path" ("pci-0000:00:14.0-usb-0:2:1.3").
    std::string sysfsPath;
    std::string busPath;
};

// Whether a source belongs to the USB device at `usbDevicePath` (its sysfs path as udev
// gives it for the camera's USB device, with or without the leading "/sys":
// "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"): a webcam's microphone is another
// interface of the same USB device. Matches whole path components only ("1-2" is not
// "1-20").
bool SourceOnUsbDevice(const SourceInfo& source, const std::string& usbDevicePath);

// One block of sound as the source delivered it. `captured` is the capture time of its
// first frame on the monotonic clock as the server's timing report gives it (latency
// included); 0 when the server could not say.
struct SoundBlock {
    const std::int16_t* samples = nullptr;  // frames * format.channels values
    std::size_t frames = 0;
    SoundTime captured = 0;
    // The stream's format, with every block: a handler may see blocks before Open has
    // returned the stream that would tell it.
    SoundFormat format;
};

// Called on the server's own thread for every block: it must only copy, never block.
using BlockHandler = std::function<void(const SoundBlock&)>;
// Called on the server's own thread once, when the stream has ended by itself (the
// source unplugged, the server gone); the text says why, for the user.
using FailureHandler = std::function<void(const std::string& why)>;

// A running capture stream. Destroying it stops the capture: after the destructor no
// handler runs any more. The destructor returns within a bounded time even when the
// server hangs.
class SoundStream {
  public:
    virtual ~SoundStream() = default;
    virtual SoundFormat Format() const = 0;
};

// The sound server as the program uses it. Every call may block for a bounded time
// (a few seconds at most, when the server hangs), so the GUI calls it sparingly.
class SoundServer {
  public:
    virtual ~SoundServer() = default;
    // Whether the server can be reached now; `why` says why not.
    virtual bool Available(std::string* why = nullptr) = 0;
    // The sources that take sound in, monitors of outputs left out, in the server's order.
    virtual std::vector<SourceInfo> Sources() = 0;
    // The name of the desktop's default source; empty when not known.
    virtual std::string DefaultSource() = 0;
    // `changed` runs (on another thread) whenever a source comes or goes; empty: none.
    virtual void WatchSources(std::function<void()> changed) = 0;
    // Starts capturing from `source` (empty: the default source). Null, with `why` set,
    // when it cannot.
    virtual std::unique_ptr<SoundStream> Open(const std::string& source, BlockHandler block,
                                              FailureHandler failed, std::string* why) = 0;
};

}  // namespace tl::audio
