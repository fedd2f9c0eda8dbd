#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/v4l2_controls.h"

namespace tl::capture {

// Results in the capture component's convention: negative = failure, 0 = success,
// 1 = nothing done. Failures from the system carry the errno as -errno.
constexpr int kOk = 0;
constexpr int kNothingDone = 1;
constexpr int kFail = -2147467259;  // the generic failure code (0x80004005)

inline int FailureFromErrno(int err) {
    return err > 0 ? -err : kFail;
}

// The video-processing amplifier's properties, in the amplifier's own numbering
// (brightness 0 ... gain 9).
enum class TVideoProperty {
    VP_Brightness,
    VP_Contrast,
    VP_Hue,
    VP_Saturation,
    VP_Sharpness,
    VP_Gamma,
    VP_ColorEnable,
    VP_WhiteBalance,
    VP_BacklightCompensation,
    VP_Gain
};

// Flags of a property value: the device adjusts it itself, or it is set by hand.
constexpr int kPropertyFlagsAuto = 1;
constexpr int kPropertyFlagsManual = 2;

struct PropertyRange {
    int min = 0;
    int max = 0;
    int step = 0;
    int defaultValue = 0;
    bool hasAutoMode = false;
};

// One capture format the device offers: a picture size in one compression.
struct FormatCapability {
    int width = 0;
    int height = 0;
    std::uint32_t sampleSize = 0;    // bytes of one sample (an upper bound for JPEG)
    std::uint32_t fourcc = 0;        // 0 = uncompressed RGB, else the four characters
    std::uint32_t nativeFormat = 0;  // the framework's own code for the format
};

// The format a device is streaming (or would stream) in.
struct StreamFormat {
    int width = 0;
    int height = 0;
    std::uint32_t fourcc = 0;
    // The row length of the first plane in the samples (V4L2's bytesperline), which a
    // driver may pad beyond what the pixels need; 0 for compressed formats.
    int bytesPerLine = 0;
};

// When the camera captured a sample: microseconds on the monotonic clock
// (CLOCK_MONOTONIC, the clock std::chrono::steady_clock reads), so that samples of one
// camera and of the next, and the times of other threads, compare directly.
using CaptureTime = std::int64_t;

// The monotonic clock now, in the same unit.
CaptureTime MonotonicNow();

// Runs on the framework's streaming thread, once per sample. The bytes are valid only
// during the call.
using SampleCallback =
    std::function<void(const std::uint8_t* data, std::size_t size, CaptureTime captured)>;

// Who a camera is: its name and where it is plugged in, and for a USB camera what it
// says of itself, which follows it from port to port.
struct CameraIdentity {
    std::string card;     // the driver's name for it
    std::string busInfo;  // where it is plugged in ("usb-0000:00:14.0-2")
    std::string usbId;    // "vvvv:pppp", lower-case hex; empty when not known
    std::string serial;   // the USB serial; empty when the camera has none
    // The USB device's sysfs path (V4l2System::UsbDevicePath); empty when not known.
    std::string usbDevicePath;
    // Another camera attached now has the same usbId and serial (cheap cameras all say
    // "0001"), so the serial does not tell them apart.
    bool serialShared = false;
};

// A device bound for capture.
class CaptureDevice {
  public:
    virtual ~CaptureDevice() = default;

    // The formats in the device's own order.
    virtual int Capabilities(std::vector<FormatCapability>& formats) = 0;
    virtual int GetFormat(StreamFormat& format) = 0;
    // Fails (EBUSY) while streaming: callers stop first.
    virtual int SetFormat(const FormatCapability& format) = 0;
    // The frame interval the current format is set to (V4L2's timeperframe), as frames
    // per second `numerator / denominator`: 30000/1001 for NTSC-style rates. kNothingDone
    // when the device does not say.
    virtual int NominalFrameRate(std::uint32_t& /*numerator*/, std::uint32_t& /*denominator*/) {
        return kNothingDone;
    }

    // Starts streaming; `callback` runs on the device's streaming thread until
    // StopStreaming returns.
    virtual int StartStreaming(SampleCallback callback) = 0;
    virtual void StopStreaming() = 0;
    virtual bool Streaming() const = 0;
    // True when the streaming thread ended by itself: the device went away or kept
    // failing. StopStreaming still has to be called.
    virtual bool StreamEnded() const = 0;

    // The video-processing amplifier. Without any amplifier property all of these
    // return kNothingDone.
    virtual bool HasVideoProcAmp() = 0;
    virtual int GetPropertyRange(TVideoProperty property, PropertyRange& range) = 0;
    virtual int GetProperty(TVideoProperty property, int& value, int& flags) = 0;
    virtual int SetProperty(TVideoProperty property, int value, int flags) = 0;

    // The device's own controls, all of them (the amplifier's and the rest). A device
    // without controls answers kNothingDone; the default is such a device.
    virtual int Controls(std::vector<CameraControl>& controls) {
        controls.clear();
        return kNothingDone;
    }
    // One control's description, flags and value now.
    virtual int QueryControl(std::uint32_t /*id*/, CameraControl& /*control*/) {
        return kNothingDone;
    }
    // Sets a value; `applied` is what the device holds afterwards (read back).
    virtual int SetControl(std::uint32_t /*id*/, std::int64_t /*value*/,
                           std::int64_t& /*applied*/) {
        return kNothingDone;
    }
    // Runs on the streaming thread for each change of a control that the device reports
    // (another program, an automatic mode); nullptr for none. Once this returns, the old
    // callback is no longer running.
    virtual void SetControlEventCallback(std::function<void(const ControlEvent&)> /*callback*/) {}
    // Who the device is (see CameraIdentity).
    virtual int Identity(CameraIdentity& /*identity*/) { return kNothingDone; }
};

struct DeviceEntry {
    std::string friendlyName;  // as the framework reports it, not trimmed
    std::string path;          // how Bind finds the device again
    int source = 0;            // which of the framework's backends lists it
};

// Device enumeration and binding.
class CaptureFramework {
  public:
    virtual ~CaptureFramework() = default;
    // Every video input device in the framework's order.
    virtual int EnumerateDevices(std::vector<DeviceEntry>& devices) = 0;
    virtual std::unique_ptr<CaptureDevice> Bind(const DeviceEntry& device, int& result) = 0;
    // The device nodes the last enumeration found but was not allowed to open, so that
    // "no camera" can tell a missing camera from a missing permission.
    virtual std::vector<std::string> DeniedDevices() const { return {}; }
};

// The framework the program uses: the V4L2 cameras of this machine, followed by the
// simulated camera when EnableSimulatedCamera was called.
CaptureFramework& DefaultCaptureFramework();

// Makes device enumeration list one simulated device, "Simulated Camera", after the
// real ones (for trying the program on a machine without a camera).
void EnableSimulatedCamera();
bool SimulatedCameraEnabled();

// The FourCC as listed in the size list: "RGB " for uncompressed RGB.
std::string FourCCListText(std::uint32_t fourcc);

}  // namespace tl::capture
