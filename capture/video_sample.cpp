/*
 * Finds a capture device by name or position, binds it, and drives its stream through three
 * states: stopped, paused and running. StartVideo binds the device, reads its formats and ends in
 * ConnectAndRun, which resume, preview and a size change also go through. Samples travel from the
 * device's stream into ReceiveFromDevice and on to the installed callback, under a lock shared
 * with SetCallBack. The sorted format list links the size texts shown to a user with the index
 * that later selects a size. Properties and camera controls are passed on to the bound device,
 * with percent conversions on top.
 */
#include "capture/video_sample.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tl::capture {

// Strips spaces, tabs, CR and LF from both ends and keeps inner blanks. For a text of blanks alone
// b runs up to e, so the result is empty.
std::string TrimBlanks(const std::string& text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && blank(text[b])) {
        ++b;
    }
    while (e > b && blank(text[e - 1])) {
        --e;
    }
    return text.substr(b, e - b);
}

namespace {

// Works byte by byte. The cast to unsigned char is needed because toupper is undefined for
// negative char values, which bytes above 127 can be.
std::string Upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

}  // namespace

// Returns the index of the first entry that matches by name, ignoring case and outer blanks, or by
// position; -1 if none does. An empty name counts as "#1" and so picks the first device. Both
// tests run per entry in list order: for "#3", a device at index 0 that is itself named "#3" wins
// over the one at index 2. "#0" can match by name alone, since positions start at 1.
int MatchCaptureDevice(const std::vector<std::string>& friendlyNames, const std::string& name) {
    std::string wanted = TrimBlanks(name);
    if (wanted.empty()) {
        wanted = "#1";
    }
    const std::string upper = Upper(wanted);
    // Only "#1" to "#9" select by position: "#10" is compared as a name.
    const bool byPosition =
        wanted.size() == 2 && wanted[0] == '#' && wanted[1] >= '0' && wanted[1] <= '9';
    for (std::size_t i = 0; i < friendlyNames.size(); ++i) {
        if (Upper(TrimBlanks(friendlyNames[i])) == upper) {
            return static_cast<int>(i);
        }
        if (byPosition && wanted[1] - '0' == static_cast<int>(i) + 1) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Names go into the list in device order whatever the result is, so a caller has to look at the
// result as well as the list.
int EnumerateVideoDevices(CaptureFramework& framework, std::vector<std::string>& list) {
    list.clear();
    std::vector<DeviceEntry> devices;
    const int result = framework.EnumerateDevices(devices);
    for (const DeviceEntry& d : devices) {
        list.push_back(d.friendlyName);
    }
    return result;
}

// Sorts by width, then height. The sort is stable, so formats of equal size but different codes
// stay in the order the device listed them.
void SortFormatList(std::vector<TFormatInfo>& formats) {
    std::stable_sort(formats.begin(), formats.end(),
                     [](const TFormatInfo& a, const TFormatInfo& b) {
                         return a.Width != b.Width ? a.Width < b.Width : a.Height < b.Height;
                     });
}

// 640 by 480 with the code MJPG becomes "640*480  (MJPG)", with two spaces before the bracket.
std::string FormatListLine(const TFormatInfo& format) {
    return std::to_string(format.Width) + "*" + std::to_string(format.Height) + "  (" +
           std::string(format.FourCC.begin(), format.FourCC.end()) + ")";
}

// The position of value within min..max, rounded to a whole percent. In 0..255, 127 gives 49.8 and
// 128 gives 50.2, so both become 50: the way back through PercentToValue need not return the same
// value.
int ValueToPercent(int value, int min, int max) {
    if (max == min) {
        return -1;  // an empty range has no percent view
    }
    return static_cast<int>(
        std::nearbyint(static_cast<double>(value - min) * 100.0 / static_cast<double>(max - min)));
}

// Turns a percent into a value on the grid min, min + step, and so on. The division by step drops
// the remainder: 50 percent of 0..255 with step 10 gives 128, then 120, and 100 percent gives 250,
// not 255. A percent outside 0..100, including the -1 of ValueToPercent, gives the default.
int PercentToValue(int percent, int min, int max, int step, int defaultValue) {
    if (percent < 0 || percent > 100) {
        return defaultValue;
    }
    // A step of 0 would divide by zero below.
    step = std::max(1, step);
    // Multiplying first keeps exact halves exact (255 * 50 / 100 = 127.5 rounds to 128);
    // 255 / 100 * 50 in binary floating point lands just below the half.
    const auto scaled = static_cast<int>(
        std::nearbyint(static_cast<double>(max - min) * static_cast<double>(percent) / 100.0));
    return min + (scaled / step) * step;
}

TVideoSample::TVideoSample(CaptureFramework& framework, int& HR) : framework_(framework) {
    HR = kOk;
}

// The stream's lambda holds a plain pointer to this object, so the stream is stopped before the
// device and the other members go away.
TVideoSample::~TVideoSample() {
    SetPreviewState(false);
    pIBFVideoSource.reset();
}

// Lists the devices afresh for each call, so positions refer to what is plugged in now.
// DeviceSelected stays empty unless a device was bound.
int TVideoSample::FindCaptureDevice(const std::string& name, std::string& DeviceSelected) {
    DeviceSelected.clear();
    std::vector<DeviceEntry> devices;
    const int listed = framework_.EnumerateDevices(devices);
    if (listed < 0) {
        return listed;
    }
    if (devices.empty()) {
        return kFail;
    }
    std::vector<std::string> names;
    for (const DeviceEntry& d : devices) {
        names.push_back(d.friendlyName);
    }
    const int index = MatchCaptureDevice(names, name);
    if (index < 0) {
        return kFail;
    }
    int result = kFail;
    pIBFVideoSource = framework_.Bind(devices[static_cast<std::size_t>(index)], result);
    if (!pIBFVideoSource) {
        // No device came back, so the call must fail even if Bind left a result that is not
        // negative.
        return result < 0 ? result : kFail;
    }
    DeviceSelected = TrimBlanks(devices[static_cast<std::size_t>(index)].friendlyName);
    return kOk;
}

// Needs a bound device. Each entry keeps its place in the device's own list in OIndex and the full
// capability in mt, so sorting loses nothing that SetFormat needs later.
int TVideoSample::ReadFormatList() {
    FormatArr_.clear();
    std::vector<FormatCapability> caps;
    const int result = pIBFVideoSource->Capabilities(caps);
    for (std::size_t i = 0; i < caps.size(); ++i) {
        TFormatInfo info;
        info.Width = caps[i].width;
        info.Height = caps[i].height;
        info.SSize = caps[i].sampleSize;
        info.OIndex = static_cast<int>(i);
        info.mt = caps[i];
        const std::string code = FourCCListText(caps[i].fourcc);
        std::copy_n(code.begin(), 4, info.FourCC.begin());
        FormatArr_.push_back(info);
    }
    SortFormatList(FormatArr_);
    return result;
}

int TVideoSample::StartVideo(const std::string& CaptureDeviceName, bool /*Visible*/,
                             std::string& DeviceSelected) {
    // There is no preview window on this platform: the front end draws the frames.
    StopVideo();
    // The old device is let go before the new one is bound, which matters when the same camera is
    // started again.
    pIBFVideoSource.reset();
    int result = FindCaptureDevice(CaptureDeviceName, DeviceSelected);
    if (result < 0) {
        return result;
    }
    result = ReadFormatList();
    if (result < 0) {
        return result;
    }
    return RestartVideo();
}

int TVideoSample::RestartVideo() {
    return ConnectAndRun();
}

// On failure g_psCurrent keeps its former value: a failed resume stays paused, a failed start
// stays stopped.
int TVideoSample::ConnectAndRun() {
    if (!pIBFVideoSource) {
        return kFail;
    }
    // Runs before each start of the stream, a resume included, with the device already bound so
    // that its controls can be reached.
    if (beforeStreaming_) {
        beforeStreaming_();
    }
    const int result = pIBFVideoSource->StartStreaming(
        [this](const std::uint8_t* data, std::size_t size, CaptureTime captured) {
            ReceiveFromDevice(data, size, captured);
        });
    if (result < 0) {
        return result;
    }
    g_psCurrent = TPLAYSTATE::PS_Running;
    return kOk;
}

void TVideoSample::ReceiveFromDevice(const std::uint8_t* data, std::size_t size,
                                     CaptureTime captured) {
    if (size == 0) {
        return;
    }
    // The lock is held while the callback runs, so SetCallBack waits for a sample in progress, and
    // once it returns the former callback is no longer called.
    std::lock_guard lock(callbackMutex_);
    if (CallBack) {
        // The callback takes the size by reference; it gets a local copy, so a change it makes
        // goes nowhere.
        int n = static_cast<int>(size);
        CallBack(data, n, captured);
    }
}

int TVideoSample::PauseVideo() {
    switch (g_psCurrent) {
        case TPLAYSTATE::PS_Paused:
            return kOk;
        case TPLAYSTATE::PS_Stopped:
            return kNothingDone;
        case TPLAYSTATE::PS_Running:
            // Pausing stops the stream; its buffers and format stay with the device.
            pIBFVideoSource->StopStreaming();
            g_psCurrent = TPLAYSTATE::PS_Paused;
            return kOk;
    }
    return kNothingDone;
}

int TVideoSample::ResumeVideo() {
    switch (g_psCurrent) {
        case TPLAYSTATE::PS_Running:
            return kOk;
        case TPLAYSTATE::PS_Stopped:
            return kNothingDone;
        case TPLAYSTATE::PS_Paused:
            return ConnectAndRun();
    }
    return kNothingDone;
}

// The device stays bound, but the format list is emptied, so no size can be chosen until
// StartVideo reads it again.
int TVideoSample::StopVideo() {
    if (pIBFVideoSource) {
        pIBFVideoSource->StopStreaming();
    }
    g_psCurrent = TPLAYSTATE::PS_Stopped;
    FormatArr_.clear();
    return kOk;
}

// Switching off stops the stream like StopVideo but keeps the format list. Switching on also
// resumes a paused stream.
void TVideoSample::SetPreviewState(bool nShow) {
    if (!pIBFVideoSource) {
        return;
    }
    if (nShow) {
        if (g_psCurrent != TPLAYSTATE::PS_Running) {
            ConnectAndRun();
        }
        return;
    }
    pIBFVideoSource->StopStreaming();
    g_psCurrent = TPLAYSTATE::PS_Stopped;
}

// The lines follow the order of FormatArr_, so a line's position is the index
// SetVideoSizeByListIndex expects. A paused stream still lists its sizes.
void TVideoSample::GetListOfVideoSizes(std::vector<std::string>& VidSize) const {
    VidSize.clear();
    if (g_psCurrent == TPLAYSTATE::PS_Stopped) {
        return;
    }
    for (const TFormatInfo& f : FormatArr_) {
        VidSize.push_back(FormatListLine(f));
    }
}

// A paused stream stays paused and takes up the new format when it resumes. The return value tells
// of the format change alone.
int TVideoSample::SetVideoSizeByListIndex(int ListIndex) {
    if (!pIBFVideoSource || ListIndex < 0 ||
        static_cast<std::size_t>(ListIndex) >= FormatArr_.size()) {
        return kNothingDone;
    }
    // A V4L2 device changes its format only while it has no buffers, so the stream
    // stops for the change and runs again (in the old format if the change failed).
    const bool wasRunning = g_psCurrent == TPLAYSTATE::PS_Running;
    pIBFVideoSource->StopStreaming();
    const int result =
        pIBFVideoSource->SetFormat(FormatArr_[static_cast<std::size_t>(ListIndex)].mt);
    if (wasRunning && ConnectAndRun() < 0) {
        // ConnectAndRun leaves the state untouched when it fails, so it would still read as
        // running here.
        g_psCurrent = TPLAYSTATE::PS_Stopped;
    }
    return result;
}

int TVideoSample::GetStreamInfo(int& Width, int& Height, std::uint32_t& FourCC) {
    int bytesPerLine = 0;
    return GetStreamInfo(Width, Height, FourCC, bytesPerLine);
}

// Without a format the sizes come back as 0, while FourCC keeps whatever the caller had in it.
int TVideoSample::GetStreamInfo(int& Width, int& Height, std::uint32_t& FourCC, int& BytesPerLine) {
    Width = 0;
    Height = 0;
    BytesPerLine = 0;
    if (!pIBFVideoSource) {
        return kFail;
    }
    StreamFormat format;
    const int result = pIBFVideoSource->GetFormat(format);
    if (result == kOk) {
        Width = format.width;
        Height = format.height;
        FourCC = format.fourcc;
        BytesPerLine = format.bytesPerLine;
    }
    return result;
}

int TVideoSample::GetNominalFrameRate(std::uint32_t& Numerator, std::uint32_t& Denominator) {
    if (!pIBFVideoSource) {
        return kFail;
    }
    return pIBFVideoSource->NominalFrameRate(Numerator, Denominator);
}

void TVideoSample::SetCallBack(TVideoSampleCallBack CB) {
    std::lock_guard lock(callbackMutex_);
    CallBack = std::move(CB);
}

int TVideoSample::GetVideoPropAmpEx(TVideoProperty Prop, int& Min, int& Actual, int& Flags,
                                    int& Default, int& Step, int& Max) {
    if (!pIBFVideoSource) {
        return kNothingDone;
    }
    PropertyRange range;
    int result = pIBFVideoSource->GetPropertyRange(Prop, range);
    if (result != kOk) {
        return result;
    }
    Min = range.min;
    Max = range.max;
    Step = range.step;
    Default = range.defaultValue;
    // Preset so that Actual holds the default if GetProperty fails without writing it.
    Actual = Default;
    return pIBFVideoSource->GetProperty(Prop, Actual, Flags);
}

int TVideoSample::SetVideoPropAmpEx(TVideoProperty Prop, int Flags, int Value) {
    if (!pIBFVideoSource) {
        return kNothingDone;
    }
    return pIBFVideoSource->SetProperty(Prop, Value, Flags);
}

int TVideoSample::GetVideoPropAmpPercent(TVideoProperty Prop, int& AcPerCent) {
    int min = 0, actual = 0, flags = 0, def = 0, step = 0, max = 0;
    const int result = GetVideoPropAmpEx(Prop, min, actual, flags, def, step, max);
    // -1 stands for both a failed read and an empty range; the result tells them apart.
    AcPerCent = result == kOk ? ValueToPercent(actual, min, max) : -1;
    return result;
}

// Reads the property first, for its range and for its flags, which are written back unchanged so
// that setting a percent does not alter them.
int TVideoSample::SetVideoPropAmpPercent(TVideoProperty Prop, int AcPerCent) {
    int min = 0, actual = 0, flags = 0, def = 0, step = 0, max = 0;
    const int result = GetVideoPropAmpEx(Prop, min, actual, flags, def, step, max);
    if (result != kOk) {
        return result;
    }
    return SetVideoPropAmpEx(Prop, flags, PercentToValue(AcPerCent, min, max, step, def));
}

int TVideoSample::GetControls(std::vector<CameraControl>& controls) {
    controls.clear();
    return pIBFVideoSource ? pIBFVideoSource->Controls(controls) : kNothingDone;
}

int TVideoSample::QueryControl(std::uint32_t id, CameraControl& control) {
    return pIBFVideoSource ? pIBFVideoSource->QueryControl(id, control) : kNothingDone;
}

int TVideoSample::SetControl(std::uint32_t id, std::int64_t value, std::int64_t& applied) {
    return pIBFVideoSource ? pIBFVideoSource->SetControl(id, value, applied) : kNothingDone;
}

// No copy is kept here: without a bound device the callback is dropped, and it has to be set again
// after StartVideo has bound a device anew.
void TVideoSample::SetControlEventCallback(std::function<void(const ControlEvent&)> callback) {
    if (pIBFVideoSource) {
        pIBFVideoSource->SetControlEventCallback(std::move(callback));
    }
}

int TVideoSample::GetDeviceIdentity(CameraIdentity& identity) {
    return pIBFVideoSource ? pIBFVideoSource->Identity(identity) : kNothingDone;
}

bool TVideoSample::StreamEnded() const {
    return pIBFVideoSource && pIBFVideoSource->StreamEnded();
}

}  // namespace tl::capture
