#include "capture/video_image.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <cstring>
#include <exception>
#include <thread>

#include "common/qt/qimage_adapter.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tl::capture {

namespace {

// The new-frame notification, posted from the streaming thread to the front end on the
// GUI thread. Posting never blocks the streaming thread.
QEvent::Type NewFrameEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// A control change the camera reported, carried from the streaming thread to the GUI
// thread.
class ControlChangeEvent : public QEvent {
  public:
    static QEvent::Type Type() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    explicit ControlChangeEvent(const ControlEvent& change) : QEvent(Type()), change_(change) {}
    const ControlEvent& Change() const { return change_; }

  private:
    ControlEvent change_;
};

// Qt hands a posted event from the posting thread to the receiving one under its own
// locks, inside the Qt library, which the thread sanitizer does not see. These two calls
// tell it about that hand-over; they compile to nothing in other builds.
void PostedEventRelease(void* handOver) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(handOver);
#else
    static_cast<void>(handOver);
#endif
}

void PostedEventAcquire(void* handOver) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(handOver);
#else
    static_cast<void>(handOver);
#endif
}

}  // namespace

TVideoImage::TVideoImage(CaptureFramework& framework, TickSource ticks, QObject* parent)
    : QObject(parent), framework_(framework), ticks_(std::move(ticks)) {
    // The application's idle moment: the GUI thread's event loop is about to wait.
    if (auto* dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            IdleEventTick.store(ticks_());
            idleSeen_.store(true);
        });
    }
}

TVideoImage::~TVideoImage() {
    VideoStop();
}

void TVideoImage::GetListOfDevices(QStringList& DeviceList) {
    DeviceList.clear();
    std::vector<std::string> names;
    EnumerateVideoDevices(framework_, names);
    for (const std::string& name : names) {
        DeviceList.append(QString::fromStdString(name));
    }
}

QStringList TVideoImage::DeniedDevices() const {
    QStringList denied;
    for (const std::string& node : framework_.DeniedDevices()) {
        denied.append(QString::fromStdString(node));
    }
    return denied;
}

int TVideoImage::VideoStart(const QString& DeviceName) {
    if (VideoSample) {
        VideoStop();
    }
    // No stream runs now, so the counters can be reset without a race.
    fSkipCnt.store(0);
    fRate.Reset();
    unpackedSequence_ = 0;
    ClearRing();
    try {
        int hr = kOk;
        VideoSample = std::make_unique<TVideoSample>(framework_, hr);
        std::string selected;
        if (hr < 0 || VideoSample->StartVideo(DeviceName.toStdString(), false, selected) < 0) {
            VideoStop();
            return 1;
        }
        int width = 0;
        int height = 0;
        std::uint32_t fourcc = 0;
        int bytesPerLine = 0;
        if (VideoSample->GetStreamInfo(width, height, fourcc, bytesPerLine) < 0) {
            VideoStop();
            return 1;
        }
        fWidth = width;
        fHeight = height;
        fFourCC = fourcc;
        fBytesPerLine = bytesPerLine;
        ResizeBitmaps();
        VideoSample->SetCallBack(
            [this](const std::uint8_t* pb, int& Size) { ReceiveSample(pb, Size); });
        // Posted, never sent: the streaming thread does not wait for the GUI. Events still
        // queued when this object goes are deleted with it.
        VideoSample->SetControlEventCallback([this](const ControlEvent& change) {
            PostedEventRelease(this);
            QCoreApplication::postEvent(this, new ControlChangeEvent(change));
        });
    } catch (const std::exception&) {
        VideoStop();
        return 1;
    }
    fVideoRunning = true;
    return 0;
}

void TVideoImage::VideoStop() {
    // Joins the streaming thread: no sample arrives after this, so a sample that was
    // still being counted cannot bring the old rate back once it is cleared.
    VideoSample.reset();
    fRate.ClearRate();
    fVideoRunning = false;
}

void TVideoImage::VideoPause() {
    if (VideoSample) {
        VideoSample->PauseVideo();
    }
}

void TVideoImage::VideoResume() {
    if (VideoSample) {
        VideoSample->ResumeVideo();
    }
}

bool TVideoImage::IsPaused() const {
    return VideoSample && VideoSample->GetPlayState() == TPLAYSTATE::PS_Paused;
}

void TVideoImage::GetListOfSupportedVideoSizes(QStringList& VidSize) {
    VidSize.clear();
    if (!VideoSample) {
        return;
    }
    std::vector<std::string> lines;
    VideoSample->GetListOfVideoSizes(lines);
    for (const std::string& line : lines) {
        VidSize.append(QString::fromStdString(line));
    }
}

void TVideoImage::SetResolutionByIndex(int Index) {
    if (!VideoSample) {
        return;
    }
    VideoSample->SetVideoSizeByListIndex(Index);
    int width = 0;
    int height = 0;
    std::uint32_t fourcc = 0;
    int bytesPerLine = 0;
    if (VideoSample->GetStreamInfo(width, height, fourcc, bytesPerLine) < 0) {
        return;
    }
    if (width != fWidth || height != fHeight || fourcc != fFourCC ||
        bytesPerLine != fBytesPerLine) {
        // Samples of the old format must not be converted as the new one.
        ClearRing();
    }
    fWidth = width;
    fHeight = height;
    fFourCC = fourcc;
    fBytesPerLine = bytesPerLine;
    ResizeBitmaps();
}

void TVideoImage::ResizeBitmaps() {
    fBitmap.SetSize(fWidth, fHeight, PixelFormat::Bgr24);
    fBitmapGray.SetSize(fWidth, fHeight, PixelFormat::Gray8);
    unpackedSequence_ = 0;
}

void TVideoImage::ClearRing() {
    std::lock_guard lock(ringMutex_);
    fImagePtrIndex = -1;
}

// Runs on the streaming thread for every sample.
void TVideoImage::ReceiveSample(const std::uint8_t* pb, int& Size) {
    const std::uint32_t now = ticks_();
    fRate.Sample(now);
    // A GUI thread that has not been idle for over a second is not keeping up (or has
    // never run its loop yet): drop the sample rather than overrun the ring.
    if (!idleSeen_.load() || !GuiIdleWithinASecond(now, IdleEventTick.load())) {
        fSkipCnt.fetch_add(1);
        return;
    }
    int slot = -1;
    {
        std::lock_guard lock(ringMutex_);
        for (int k = 1; k <= 3; ++k) {
            const int candidate = (fImagePtrIndex + k + 3) % 3;
            if (candidate != fImagePtrIndex && candidate != readingSlot_) {
                slot = candidate;
                break;
            }
        }
    }
    Slot& target = fImagePtr[static_cast<std::size_t>(slot)];
    if (target.data.size() != static_cast<std::size_t>(Size)) {
        target.data.resize(static_cast<std::size_t>(Size));
    }
    std::memcpy(target.data.data(), pb, static_cast<std::size_t>(Size));
    target.size = Size;
    {
        // Published only after the copy.
        std::lock_guard lock(ringMutex_);
        target.sequence = ++nextSequence_;
        fImagePtrIndex = slot;
    }
    auto* notice = new QEvent(NewFrameEventType());
    PostedEventRelease(this);
    QCoreApplication::postEvent(this, notice);
    std::this_thread::yield();
}

bool TVideoImage::event(QEvent* e) {
    PostedEventAcquire(this);
    if (e->type() == NewFrameEventType()) {
        FrameMessageProc();
        return true;
    }
    if (e->type() == ControlChangeEvent::Type()) {
        if (fOnControlEvent) {
            // A copy: the handler may replace itself.
            const auto handler = fOnControlEvent;
            handler(static_cast<ControlChangeEvent*>(e)->Change());
        }
        return true;
    }
    return QObject::event(e);
}

int TVideoImage::PinNewest() {
    if (pinDepth_++ > 0) {
        return readingSlot_;  // a handler already holds a sample: GetBitmap uses it
    }
    std::lock_guard lock(ringMutex_);
    readingSlot_ = fImagePtrIndex;
    return readingSlot_;
}

void TVideoImage::Unpin() {
    if (--pinDepth_ > 0) {
        return;
    }
    std::lock_guard lock(ringMutex_);
    readingSlot_ = -1;
}

// The new-frame event on the GUI thread. It always works on the newest sample.
void TVideoImage::FrameMessageProc() {
    if (!fVideoRunning) {
        return;  // posted before a stop
    }
    if (fBusy) {
        // The handler of the previous frame is still running (it let events through
        // while it waited): this frame is skipped.
        fSkipCnt.fetch_add(1);
        return;
    }
    fBusy = true;
    const int slot = PinNewest();
    struct Release {
        TVideoImage* self;
        ~Release() {
            self->Unpin();
            self->fBusy = false;
        }
    } release{this};
    unpackedSequence_ = 0;
    if (slot < 0) {
        return;
    }
    try {
        if (fDisplayCanvas != nullptr) {
            UnpackPinned();
            QPainter painter(fDisplayCanvas);
            painter.drawImage(0, 0, WrapAsQImage(fGray8Bit ? fBitmapGray : fBitmap));
        }
        if (fOnNewFrame) {
            // A copy: the handler may replace or clear the event while it runs.
            const TNewVideoFrameEvent handler = fOnNewFrame;
            handler(this, fWidth, fHeight, fImagePtr[static_cast<std::size_t>(slot)].data.data());
        }
    } catch (const std::exception& e) {
        // Capture goes on with the next frame; nothing may unwind through Qt's event
        // delivery.
        qWarning("New frame handler failed: %s", e.what());
    } catch (...) {
        qWarning("New frame handler failed");
    }
}

void TVideoImage::UnpackPinned() {
    if (readingSlot_ < 0) {
        return;
    }
    const Slot& s = fImagePtr[static_cast<std::size_t>(readingSlot_)];
    if (s.sequence == unpackedSequence_) {
        return;
    }
    UnpackFrame(s.size, s.data.data());
    unpackedSequence_ = s.sequence;
}

void TVideoImage::UnpackFrame(int Size, const std::uint8_t* Data) {
    if (Data == nullptr) {
        return;
    }
    ++fConversions;
    const UnpackResult result =
        converter_.Unpack(fFourCC, fWidth, fHeight, fBytesPerLine, Data,
                          static_cast<std::size_t>(Size), fGray8Bit, fBitmap, fBitmapGray);
    if (result == UnpackResult::Converted) {
        return;
    }
    // Written over the previous picture, which stays around the text.
    QImage canvas = WrapAsQImage(fBitmap);
    if (canvas.isNull()) {
        return;
    }
    QPainter painter(&canvas);
    painter.setPen(Qt::black);
    painter.setBackground(Qt::white);
    painter.setBackgroundMode(Qt::OpaqueMode);
    const QFontMetrics metrics = painter.fontMetrics();
    painter.drawText(0, metrics.ascent(), QStringLiteral("Unknown compression"));
    painter.drawText(
        0, metrics.height() + metrics.ascent(),
        QString::fromStdString(UnknownCompressionDetail(static_cast<std::size_t>(Size), fFourCC)));
}

void TVideoImage::GetBitmap(Bitmap& BMP) {
    PinNewest();
    UnpackPinned();
    Unpin();
    BMP = fGray8Bit ? fBitmapGray : fBitmap;
}

int TVideoImage::GetVideoPropertySettings(TVideoProperty VP, int& MinVal, int& MaxVal,
                                          int& StepSize, int& Default, int& Actual,
                                          bool& AutoMode) {
    const auto presets = [&] {
        MinVal = -1;
        MaxVal = -1;
        StepSize = 0;
        Default = 0;
        Actual = 0;
        AutoMode = true;
    };
    presets();
    if (!VideoSample) {
        return kNothingDone;
    }
    int flags = 0;
    const int result =
        VideoSample->GetVideoPropAmpEx(VP, MinVal, Actual, flags, Default, StepSize, MaxVal);
    if (result != kOk) {
        presets();
        return result;
    }
    AutoMode = flags != kPropertyFlagsManual;
    return result;
}

int TVideoImage::SetVideoPropertySettings(TVideoProperty VP, int Actual, bool AutoMode) {
    if (!VideoSample) {
        return kNothingDone;
    }
    return VideoSample->SetVideoPropAmpEx(VP, AutoMode ? kPropertyFlagsAuto : kPropertyFlagsManual,
                                          Actual);
}

void TVideoImage::ShowPropertyDialog() {
    if (VideoSample && fOnShowPropertyDialog) {
        fOnShowPropertyDialog();
    }
}

int TVideoImage::GetCameraControls(std::vector<CameraControl>& controls) {
    controls.clear();
    return VideoSample ? VideoSample->GetControls(controls) : kNothingDone;
}

int TVideoImage::GetCameraControl(std::uint32_t id, CameraControl& control) {
    return VideoSample ? VideoSample->QueryControl(id, control) : kNothingDone;
}

int TVideoImage::SetCameraControl(std::uint32_t id, std::int64_t value, std::int64_t& applied) {
    return VideoSample ? VideoSample->SetControl(id, value, applied) : kNothingDone;
}

int TVideoImage::GetCameraIdentity(std::string& card, std::string& busInfo) {
    return VideoSample ? VideoSample->GetDeviceIdentity(card, busInfo) : kNothingDone;
}

void TVideoImage::Convert24ToGray(const Bitmap& BM24, Bitmap& BMGray) {
    if (BM24.Format() == PixelFormat::Gray8) {
        BMGray = BM24;
        return;
    }
    if (BMGray.Width() != BM24.Width() || BMGray.Height() != BM24.Height() ||
        BMGray.Format() != PixelFormat::Gray8) {
        BMGray.SetSize(BM24.Width(), BM24.Height(), PixelFormat::Gray8);
    }
    const int bpp = BytesPerPixel(BM24.Format());
    for (int y = 0; y < BM24.Height(); ++y) {
        const std::uint8_t* from = BM24.ScanLine(y);
        std::uint8_t* to = BMGray.ScanLine(y);
        for (int x = 0; x < BM24.Width(); ++x, from += bpp) {
            int sum = 0;
            if (BM24.Format() == PixelFormat::Rgb16) {
                const int v = from[0] | (from[1] << 8);
                sum = ((v & 0x1F) * 255 + 15) / 31 + (((v >> 5) & 0x3F) * 255 + 31) / 63 +
                      (((v >> 11) & 0x1F) * 255 + 15) / 31;
            } else {
                sum = from[0] + from[1] + from[2];
            }
            // The nearest gray (R, G, B all g) to a colour is the one at its mean; a
            // sum of three never falls on a half, so rounding is plain.
            to[x] = static_cast<std::uint8_t>((sum + 1) / 3);
        }
    }
}

}  // namespace tl::capture
