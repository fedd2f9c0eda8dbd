#pragma once

#include <QObject>
#include <QStringList>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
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
// ring of buffers written by the streaming thread, measures the frame rate, counts
// dropped frames and hands out the newest sample converted into the Frame bitmap.
//
// While somebody listens for frames (a new-frame handler or a display canvas), a
// conversion thread of its own converts the newest sample (JPEG decode, YUV conversion)
// as soon as the picture before it has been taken, and then tells the GUI thread with a
// posted event: the GUI thread processes and shows one frame while the next is being
// decoded. A frame is never queued behind another: samples that arrive while the
// conversion thread or the GUI thread is busy are overwritten by newer ones and counted
// as skipped. Without a listener nothing is converted ahead, and GetBitmap converts the
// newest sample itself.
//
// Created and used on the GUI thread. Three threads meet here: the streaming thread runs
// ReceiveSample, the conversion thread ConvertAhead; everything else runs on the GUI
// thread.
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
    // Gray8Bit): inside a new-frame handler the sample of that frame, elsewhere the
    // newest one received. Each sample is converted at most once.
    void GetBitmap(Bitmap& BMP);
    // The same picture without the copy: inside a new-frame handler the frame's converted
    // picture moves into BMP (the bitmap BMP held is kept for a later conversion). Later
    // calls for that frame, and calls elsewhere, are GetBitmap.
    void TakeBitmap(Bitmap& BMP);
    // A picture every new frame is drawn on at (0, 0); nullptr for none.
    void SetDisplayCanvas(QImage* Canvas);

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
    // Who the running camera is, its USB identity included.
    int GetCameraIdentity(CameraIdentity& identity);
    // Called on the GUI thread each time the camera is about to start streaming (when it
    // is opened and after a format change); its controls can be set then.
    void SetOnBeforeStreaming(std::function<void()> handler) {
        fOnBeforeStreaming = std::move(handler);
    }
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
    void SetGray8Bit(bool value);
    TNewVideoFrameEvent OnNewVideoFrame() const { return fOnNewFrame; }
    void SetOnNewVideoFrame(TNewVideoFrameEvent handler);
    double FramesPerSecond() const { return fRate.FramesPerSecond(); }
    int FramesSkipped() const { return fSkipCnt.load(); }

    // Samples received since the last start, dropped or not.
    int FramesReceived() const { return fRate.Frames(); }
    // Conversions of a sample into the bitmaps so far, on either thread.
    int Conversions() const { return fConversions.load(); }
    // When the newest frame handed to the new-frame handler arrived from the camera
    // (TickCount of the sample's arrival); 0 before the first.
    std::uint32_t ShownFrameArrival() const { return shownArrival_; }
    // When the camera captured that frame (its V4L2 buffer time, monotonic clock); 0
    // before the first.
    CaptureTime ShownFrameCaptureTime() const { return shownCaptured_; }
    // The camera's own bytes of that frame (the raw sample: a Motion-JPEG frame as the
    // camera sent it) and its compression code, while the new-frame handler runs and the
    // sample was converted without trouble; empty elsewhere.
    std::span<const std::uint8_t> ShownFrameSample() const { return shownSample_; }
    std::uint32_t ShownFrameFourCC() const { return shownFourCC_; }
    // The rate the camera's format is set to, as frames per second numerator /
    // denominator; false while stopped or when the camera does not say.
    bool NominalFrameRate(std::uint32_t& numerator, std::uint32_t& denominator);
    // The streaming thread ended by itself: the device was unplugged or failed.
    bool StreamEnded() const { return VideoSample && VideoSample->StreamEnded(); }

  protected:
    bool event(QEvent* e) override;

  private:
    struct Slot {
        std::vector<std::uint8_t> data;
        int size = 0;
        std::uint64_t sequence = 0;  // 0 = empty
        std::uint32_t arrival = 0;   // tick of the sample's arrival
        CaptureTime captured = 0;    // when the camera captured it
    };
    // A sample converted by the conversion thread.
    struct Picture {
        Bitmap bgr{0, 0, PixelFormat::Bgr24};
        Bitmap gray{0, 0, PixelFormat::Gray8};
        bool grayMode = false;  // converted into `gray`, else into `bgr`
        std::uint64_t sequence = 0;
        int slot = -1;  // the ring slot of its sample
        int sampleSize = 0;
        std::uint32_t fourcc = 0;
        std::uint32_t arrival = 0;
        CaptureTime captured = 0;
        unsigned generation = 0;  // of the format it was converted as
        UnpackResult result = UnpackResult::Converted;
    };
    // What a sample is converted as; the GUI thread changes it, the conversion thread
    // takes a copy with each sample.
    struct StreamFormat {
        int width = 0;
        int height = 0;
        std::uint32_t fourcc = 0;
        int bytesPerLine = 0;
        bool gray = false;
        unsigned generation = 0;  // grows with every change of size or code
    };
    static constexpr int kSlots = 5;
    static constexpr int kPictures = 3;

    void ReceiveSample(const std::uint8_t* pb, int& Size, CaptureTime Captured);  // streaming
    void ConvertAhead();      // conversion thread
    void FrameMessageProc();  // GUI thread
    void UnpackFrame(int Size, const std::uint8_t* Data);
    void UnpackPinned();
    void ResizeBitmaps();
    void ClearRingLocked();
    // Publishes fWidth, fHeight, fFourCC, fBytesPerLine and fGray8Bit for the conversion
    // thread. A change of size or code drops the ring's samples and any converted picture
    // not yet handled in the same locked step, so nothing of the old format outlives it.
    void PublishFormat();
    // Posts one wake-up to the GUI thread unless one is on its way already.
    void PostIdleWake();
    void StartConverter();
    void StopConverter();
    void UpdateListening();
    int PinNewest();
    void Unpin();
    // Whether GetBitmap finds the newest sample converted already (into BMP).
    bool CopyConverted(Bitmap& BMP);

    CaptureFramework& framework_;
    const TickSource ticks_;

    std::unique_ptr<TVideoSample> VideoSample;  // the running graph; null while stopped
    bool fVideoRunning = false;
    bool fBusy = false;  // GUI thread only: a new-frame event is being handled
    bool fGray8Bit = false;
    std::atomic<int> fSkipCnt{0};  // bumped by all three threads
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
    std::function<void()> fOnBeforeStreaming;
    std::function<void(const ControlEvent&)> fOnControlEvent;
    FrameConverter converter_;  // GUI thread: GetBitmap's own conversions
    std::atomic<int> fConversions{0};
    std::uint32_t shownArrival_ = 0;             // GUI thread only
    CaptureTime shownCaptured_ = 0;              // GUI thread only
    std::span<const std::uint8_t> shownSample_;  // GUI thread only: while a handler runs
    std::uint32_t shownFourCC_ = 0;              // GUI thread only

    // The ring. The streaming thread writes a slot that is neither the newest nor pinned,
    // then publishes it as the newest; a reader pins the slot it reads (the conversion
    // thread while it converts, the GUI thread while a handler or GetBitmap uses the
    // sample, and a converted picture's sample until its handler has run). The copies
    // and conversions run without the lock, so the streaming thread never waits for one.
    std::array<Slot, kSlots> fImagePtr;
    std::array<Picture, kPictures> pictures_;
    // Protects fImagePtrIndex, nextSequence_, slotPins_, the slots' sequence, size and
    // arrival, format_, readyPicture_, shownPicture_ (written by the GUI thread, which
    // alone may read it without the lock), convertingPicture_, convertingSequence_,
    // lastPickedSequence_, listening_ and stop_. The bytes of slots and pictures belong to
    // whichever thread these indices give them to.
    std::mutex ringMutex_;
    std::condition_variable converterWake_;  // work or the stop, for the conversion thread
    std::condition_variable converted_;      // a conversion ended, for GetBitmap
    int fImagePtrIndex = -1;                 // newest slot, -1 = none
    std::array<int, kSlots> slotPins_{};
    std::uint64_t nextSequence_ = 0;
    StreamFormat format_;
    int readyPicture_ = -1;       // converted, its new-frame event posted, not yet taken
    int shownPicture_ = -1;       // taken by the GUI thread: the frame handled or last handled
    int convertingPicture_ = -1;  // being written by the conversion thread
    std::uint64_t convertingSequence_ = 0;
    std::uint64_t lastPickedSequence_ = 0;  // the newest sample converted or passed on
    bool listening_ = false;                // a handler or a canvas wants every frame
    bool stop_ = false;
    std::thread converterThread_;  // runs ConvertAhead while the stream runs

    int readingSlot_ = -1;                // GUI thread only: slot it has pinned, -1 = none
    int pinDepth_ = 0;                    // GUI thread only
    std::uint64_t unpackedSequence_ = 0;  // GUI thread only: the sample in fBitmap(Gray)

    // The idle gate: the GUI thread's last idle moment, stored by the event dispatcher's
    // aboutToBlock on the GUI thread and read by the streaming thread.
    std::atomic<std::uint32_t> IdleEventTick{0};
    std::atomic<bool> idleSeen_{false};
    // A wake-up is posted and not yet handled: the gate dropped a sample, and the GUI
    // thread may be blocked since before the clock moved on. Handling the wake-up lets
    // its loop block again, which refreshes the idle moment.
    std::atomic<bool> idleWakePosted_{false};
};

}  // namespace tl::capture
