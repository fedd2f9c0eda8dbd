#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capture_framework.h"

namespace tl::capture {

enum class TPLAYSTATE { PS_Stopped, PS_Paused, PS_Running };

// Receives each sample's bytes, byte count and capture time on the streaming thread.
using TVideoSampleCallBack =
    std::function<void(const std::uint8_t* pb, int& Size, CaptureTime Captured)>;

// One capture format of the bound device.
struct TFormatInfo {
    int Width = 0;
    int Height = 0;
    std::uint32_t SSize = 0;  // sample size of the format
    int OIndex = 0;           // index of the capability in the device's own list
    FormatCapability mt;      // the framework's description of the format
    std::array<char, 4> FourCC{};
};

// Trims blanks (spaces, tabs, line ends) on both sides.
std::string TrimBlanks(const std::string& text);

// Which device a name selects: the upper-cased trimmed friendly name equals the
// upper-cased trimmed name, or the name is "#d" (one digit) and d is the device's
// position counted from 1. An empty name is "#1". Returns the index, or -1.
int MatchCaptureDevice(const std::vector<std::string>& friendlyNames, const std::string& name);

// Clears the list and adds every video input device's friendly name in the
// framework's order; returns the framework's code.
int EnumerateVideoDevices(CaptureFramework& framework, std::vector<std::string>& list);

// Width ascending, then height ascending; equal sizes keep the device's order.
void SortFormatList(std::vector<TFormatInfo>& formats);

// "640*480  (YUY2)"
std::string FormatListLine(const TFormatInfo& format);

// Percent view of a property value (round half to even): -1 when the range is empty.
int ValueToPercent(int value, int min, int max);
// The value for a percentage: Min + (Round((Max - Min) / 100 * percent) div Step) * Step,
// or `defaultValue` when the percentage lies outside 0..100.
int PercentToValue(int percent, int min, int max, int step, int defaultValue);

// The capture graph: one bound device of a capture framework, its format list, its
// streaming state and the one callback every sample goes to.
class TVideoSample {
  public:
    // Nothing can fail before a device is bound, so HR is always 0 (kept so that
    // callers check it the way they check every other operation).
    TVideoSample(CaptureFramework& framework, int& HR);
    ~TVideoSample();
    TVideoSample(const TVideoSample&) = delete;
    TVideoSample& operator=(const TVideoSample&) = delete;

    int StartVideo(const std::string& CaptureDeviceName, bool Visible, std::string& DeviceSelected);
    int RestartVideo();
    int PauseVideo();
    int ResumeVideo();
    int StopVideo();
    void SetPreviewState(bool nShow);
    TPLAYSTATE GetPlayState() const { return g_psCurrent; }

    // One line per FormatArr entry, only while paused or running.
    void GetListOfVideoSizes(std::vector<std::string>& VidSize) const;
    int SetVideoSizeByListIndex(int ListIndex);
    int GetStreamInfo(int& Width, int& Height, std::uint32_t& FourCC);
    // The same with the samples' row length (see StreamFormat::bytesPerLine), which the
    // conversion needs for a driver that pads its rows.
    int GetStreamInfo(int& Width, int& Height, std::uint32_t& FourCC, int& BytesPerLine);
    void SetCallBack(TVideoSampleCallBack CB);
    // The rate the current format is set to; see CaptureDevice::NominalFrameRate.
    int GetNominalFrameRate(std::uint32_t& Numerator, std::uint32_t& Denominator);

    int GetVideoPropAmpEx(TVideoProperty Prop, int& Min, int& Actual, int& Flags, int& Default,
                          int& Step, int& Max);
    int SetVideoPropAmpEx(TVideoProperty Prop, int Flags, int Value);
    int GetVideoPropAmpPercent(TVideoProperty Prop, int& AcPerCent);
    int SetVideoPropAmpPercent(TVideoProperty Prop, int AcPerCent);

    // The device's own controls (kNothingDone without a device); see CaptureDevice.
    int GetControls(std::vector<CameraControl>& controls);
    int QueryControl(std::uint32_t id, CameraControl& control);
    int SetControl(std::uint32_t id, std::int64_t value, std::int64_t& applied);
    void SetControlEventCallback(std::function<void(const ControlEvent&)> callback);
    // Runs on the calling thread each time just before the device starts streaming.
    void SetBeforeStreaming(std::function<void()> handler) {
        beforeStreaming_ = std::move(handler);
    }
    int GetDeviceIdentity(CameraIdentity& identity);

    const std::vector<TFormatInfo>& FormatArr() const { return FormatArr_; }
    // The streaming thread ended by itself (the device was unplugged or failed).
    bool StreamEnded() const;

  private:
    int FindCaptureDevice(const std::string& name, std::string& DeviceSelected);
    int ReadFormatList();
    int ConnectAndRun();
    void ReceiveFromDevice(const std::uint8_t* data, std::size_t size, CaptureTime captured);

    CaptureFramework& framework_;
    std::unique_ptr<CaptureDevice> pIBFVideoSource;  // the bound capture device
    TPLAYSTATE g_psCurrent = TPLAYSTATE::PS_Stopped;
    std::vector<TFormatInfo> FormatArr_;

    // Protects CallBack: it is replaced on the GUI thread and called on the streaming
    // thread. Holding it during the call means that once SetCallBack returns, the old
    // callback is no longer running.
    std::mutex callbackMutex_;
    TVideoSampleCallBack CallBack;
    std::function<void()> beforeStreaming_;
};

}  // namespace tl::capture
