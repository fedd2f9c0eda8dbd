#pragma once

#include <QObject>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/capture_framework.h"
#include "capture/frame_conversion.h"
#include "capture/frame_timing.h"
#include "capture/video_sample.h"
#include "common/bitmap.h"
#include "common/tick.h"

class QImage;

namespace tl::capture {

class TVideoImage;

// Sender, the stream's width and height, and the newest raw sample (not the converted
// picture). The sample stays valid until the handler returns.
using TNewVideoFrameEvent =
    std::function<void(TVideoImage* Sender, int Width, int Height, const std::uint8_t* DataPtr)>;

// The capture front end. Lists devices, starts one by name, keeps the last samples in a
// ring of three buffers written by the streaming thread, tells the GUI thread of each
// new sample with a posted event, measures the frame rate, counts dropped frames and
// converts the newest sample into the Frame bitmap when asked.
//
// Created and used on the GUI thread. Two threads meet here: the streaming thread runs
// ReceiveSample; everything else runs on the GUI thread.
class TVideoImage : public QObject {
    Q_OBJECT

  public:
    explicit TVideoImage(CaptureFramework& framework = DefaultCaptureFramework(),
                         TickSource ticks = TickCount, QObject* parent = nullptr);
    // Stops a running capture first: the streaming thread writes into this object.
    ~TVideoImage() override;

    void GetListOfDevices(QStringList& DeviceList);
    // Device nodes the last GetListOfDevices was not allowed to open.
    QStringList DeniedDevices() const;
    // 0 = running, 1 = failed (and stopped).
    int VideoStart(const QString& DeviceName);
    void VideoStop();
    void VideoPause();
    void VideoResume();
    void GetListOfSupportedVideoSizes(QStringList& VidSize);
    void SetResolutionByIndex(int Index);
    // A copy of the newest sample as the Frame bitmap (or the gray bitmap when
    // Gray8Bit); each sample is converted at most once.
    void GetBitmap(Bitmap& BMP);
    // A picture every new frame is drawn on at (0, 0); nullptr for none.
    void SetDisplayCanvas(QImage* Canvas) { fDisplayCanvas = Canvas; }

    int GetVideoPropertySettings(TVideoProperty VP, int& MinVal, int& MaxVal, int& StepSize,
                                 int& Default, int& Actual, bool& AutoMode);
    int SetVideoPropertySettings(TVideoProperty VP, int Actual, bool AutoMode);

    // The property pages of the device: on this platform the camera's own controls,
    // which the window shows in its "Camera controls" dialog (set with
    // SetOnShowPropertyDialog). Does nothing without a camera or a handler.
    void ShowPropertyDialog();
    void SetOnShowPropertyDialog(std::function<void()> handler) {
        fOnShowPropertyDialog = std::move(handler);
    }

    // The running camera's own controls; kNothingDone while stopped or without any.
    int GetCameraControls(std::vector<CameraControl>& controls);
    int GetCameraControl(std::uint32_t id, CameraControl& control);
    // `applied` is the value the camera holds afterwards (read back).
    int SetCameraControl(std::uint32_t id, std::int64_t value, std::int64_t& applied);
    // The running camera's card name and bus info.
    int GetCameraIdentity(std::string& card, std::string& busInfo);
    // Called on the GUI thread with each change of a control that the camera reports
    // (another program, an automatic mode turning a control inactive).
    void SetOnControlEvent(std::function<void(const ControlEvent&)> handler) {
        fOnControlEvent = std::move(handler);
    }

    // BMGray becomes an 8-bit gray picture of BM24 with each pixel the nearest gray.
    static void Convert24ToGray(const Bitmap& BM24, Bitmap& BMGray);

    bool IsPaused() const;
    bool VideoRunning() const { return fVideoRunning; }
    int VideoWidth() const { return fWidth; }
    int VideoHeight() const { return fHeight; }
    std::uint32_t VideoFourCC() const { return fFourCC; }
    bool Gray8Bit() const { return fGray8Bit; }
    void SetGray8Bit(bool value) { fGray8Bit = value; }
    TNewVideoFrameEvent OnNewVideoFrame() const { return fOnNewFrame; }
    void SetOnNewVideoFrame(TNewVideoFrameEvent handler) { fOnNewFrame = std::move(handler); }
    double FramesPerSecond() const { return fRate.FramesPerSecond(); }
    int FramesSkipped() const { return fSkipCnt.load(); }

    // Samples received since the last start, dropped or not.
    int FramesReceived() const { return fRate.Frames(); }
    // Conversions of a sample into the bitmaps so far.
    int Conversions() const { return fConversions; }
    // The streaming thread ended by itself: the device was unplugged or failed.
    bool StreamEnded() const { return VideoSample && VideoSample->StreamEnded(); }

  protected:
    bool event(QEvent* e) override;

  private:
    struct Slot {
        std::vector<std::uint8_t> data;
        int size = 0;
        std::uint64_t sequence = 0;  // 0 = empty
    };

    void ReceiveSample(const std::uint8_t* pb, int& Size);  // streaming thread
    void FrameMessageProc();                                // GUI thread
    void UnpackFrame(int Size, const std::uint8_t* Data);
    void UnpackPinned();
    void ResizeBitmaps();
    void ClearRing();
    int PinNewest();
    void Unpin();

    CaptureFramework& framework_;
    const TickSource ticks_;

    std::unique_ptr<TVideoSample> VideoSample;  // the running graph; null while stopped
    bool fVideoRunning = false;
    bool fBusy = false;  // GUI thread only: a new-frame event is being handled
    bool fGray8Bit = false;
    std::atomic<int> fSkipCnt{0};  // bumped by both threads
    FrameRateMeter fRate;          // frame count, 30-frame tick and rate
    int fWidth = 0;
    int fHeight = 0;
    std::uint32_t fFourCC = 0;
    int fBytesPerLine = 0;  // the driver's row length; 0 for compressed formats
    Bitmap fBitmap{0, 0, PixelFormat::Bgr24};
    Bitmap fBitmapGray{0, 0, PixelFormat::Gray8};
    QImage* fDisplayCanvas = nullptr;
    TNewVideoFrameEvent fOnNewFrame;
    std::function<void()> fOnShowPropertyDialog;
    std::function<void(const ControlEvent&)> fOnControlEvent;
    FrameConverter converter_;
    int fConversions = 0;

    // The ring. The streaming thread writes a slot that is neither the newest nor the
    // one the GUI thread is reading, then publishes it as the newest; the GUI thread
    // pins the newest slot while it reads. The copy and the conversion run without the
    // lock, so the streaming thread never waits for a conversion.
    std::array<Slot, 3> fImagePtr;
    // Protects fImagePtrIndex, readingSlot_ and nextSequence_ (not the slots' bytes:
    // those belong to whichever thread the indices give them to).
    std::mutex ringMutex_;
    int fImagePtrIndex = -1;  // newest slot, -1 = none
    int readingSlot_ = -1;    // slot pinned by the GUI thread, -1 = none
    std::uint64_t nextSequence_ = 0;
    int pinDepth_ = 0;                    // GUI thread only
    std::uint64_t unpackedSequence_ = 0;  // GUI thread only: the sample in the bitmaps

    // The idle gate: the GUI thread's last idle moment, stored by the event dispatcher's
    // aboutToBlock on the GUI thread and read by the streaming thread.
    std::atomic<std::uint32_t> IdleEventTick{0};
    std::atomic<bool> idleSeen_{false};
};

}  // namespace tl::capture
