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
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "common/handover.h"
#include "common/qt/qimage_adapter.h"

namespace tl::capture {

namespace {

// The new-frame notification, posted from the streaming thread to the front end on the
// GUI thread. Posting never blocks the streaming thread.
QEvent::Type NewFrameEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Posted by the idle gate when it starts dropping samples: handling it lets the GUI
// thread's loop block again, which refreshes the idle moment.
QEvent::Type IdleWakeEventType() {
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

// Written over the picture that was there before, which stays around the text.
void WriteUnknownCompression(Bitmap& bitmap, std::size_t size, std::uint32_t fourcc) {
    QImage canvas = WrapAsQImage(bitmap);
    if (canvas.isNull()) {
        return;
    }
    QPainter painter(&canvas);
    painter.setPen(Qt::black);
    painter.setBackground(Qt::white);
    painter.setBackgroundMode(Qt::OpaqueMode);
    const QFontMetrics metrics = painter.fontMetrics();
    painter.drawText(0, metrics.ascent(), QStringLiteral("Unknown compression"));
    painter.drawText(0, metrics.height() + metrics.ascent(),
                     QString::fromStdString(UnknownCompressionDetail(size, fourcc)));
}

// A sample converted into the picture of its mode (gray or colour), or the "Unknown
// compression" notice written on that picture at the format's size: the one place both
// the conversion thread and the GUI thread's own conversions go through. Only a lack of
// memory escapes.
UnpackResult ConvertSample(FrameConverter& converter, std::uint32_t fourcc, int width, int height,
                           int bytesPerLine, const std::uint8_t* data, std::size_t size, bool gray,
                           Bitmap& bgr, Bitmap& grayBitmap) {
    UnpackResult result = UnpackResult::NotAccepted;
    try {
        result = converter.Unpack(fourcc, width, height, bytesPerLine, data, size, gray, bgr,
                                  grayBitmap);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        result = UnpackResult::NotAccepted;
    }
    if (result != UnpackResult::Converted) {
        Bitmap& target = gray ? grayBitmap : bgr;
        const PixelFormat format = gray ? PixelFormat::Gray8 : PixelFormat::Bgr24;
        if (target.Width() != width || target.Height() != height || target.Format() != format) {
            target.SetSize(width, height, format);
        }
        WriteUnknownCompression(target, size, fourcc);
    }
    return result;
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
    {
        std::lock_guard lock(ringMutex_);
        ClearRingLocked();
    }
    try {
        int hr = kOk;
        VideoSample = std::make_unique<TVideoSample>(framework_, hr);
        VideoSample->SetBeforeStreaming([this] {
            if (fOnBeforeStreaming) {
                fOnBeforeStreaming();
            }
        });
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
        PublishFormat();
        StartConverter();
        VideoSample->SetCallBack([this](const std::uint8_t* pb, int& Size, CaptureTime Captured) {
            ReceiveSample(pb, Size, Captured);
        });
        // Posted, never sent: the streaming thread does not wait for the GUI. Events still
        // queued when this object goes are deleted with it.
        VideoSample->SetControlEventCallback([this](const ControlEvent& change) {
            auto* event = new ControlChangeEvent(change);
            HandOverRelease(this);
            QCoreApplication::postEvent(this, event);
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
    // Then the conversion thread, which may be converting the last sample; a picture it
    // has made stays for GetBitmap, its event (if still queued) finds the stream stopped.
    StopConverter();
    fRate.ClearRate();
    fVideoRunning = false;
}

void TVideoImage::StartConverter() {
    StopConverter();
    {
        std::lock_guard lock(ringMutex_);
        stop_ = false;
    }
    converterThread_ = std::thread([this] { ConvertAhead(); });
}

void TVideoImage::StopConverter() {
    if (!converterThread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(ringMutex_);
        stop_ = true;
    }
    converterWake_.notify_all();
    converterThread_.join();
}

void TVideoImage::SetOnNewVideoFrame(TNewVideoFrameEvent handler) {
    fOnNewFrame = std::move(handler);
    UpdateListening();
}

void TVideoImage::SetDisplayCanvas(QImage* Canvas) {
    fDisplayCanvas = Canvas;
    UpdateListening();
}

void TVideoImage::SetGray8Bit(bool value) {
    fGray8Bit = value;
    PublishFormat();
}

void TVideoImage::UpdateListening() {
    {
        std::lock_guard lock(ringMutex_);
        listening_ = fOnNewFrame != nullptr || fDisplayCanvas != nullptr;
    }
    converterWake_.notify_all();
}

void TVideoImage::PublishFormat() {
    std::lock_guard lock(ringMutex_);
    if (format_.width != fWidth || format_.height != fHeight || format_.fourcc != fFourCC ||
        format_.bytesPerLine != fBytesPerLine) {
        // Samples and pictures of the old format must not be converted or shown as the
        // new one: they go in the same step that makes the new format current.
        ClearRingLocked();
        ++format_.generation;
    }
    format_.width = fWidth;
    format_.height = fHeight;
    format_.fourcc = fFourCC;
    format_.bytesPerLine = fBytesPerLine;
    format_.gray = fGray8Bit;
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
    fWidth = width;
    fHeight = height;
    fFourCC = fourcc;
    fBytesPerLine = bytesPerLine;
    PublishFormat();
    ResizeBitmaps();
}

void TVideoImage::ResizeBitmaps() {
    fBitmap.SetSize(fWidth, fHeight, PixelFormat::Bgr24);
    fBitmapGray.SetSize(fWidth, fHeight, PixelFormat::Gray8);
    unpackedSequence_ = 0;
}

void TVideoImage::ClearRingLocked() {
    fImagePtrIndex = -1;
    // A converted picture of the old format is not shown; its event finds none ready.
    if (readyPicture_ >= 0) {
        --slotPins_[static_cast<std::size_t>(
            pictures_[static_cast<std::size_t>(readyPicture_)].slot)];
        readyPicture_ = -1;
    }
    if (shownPicture_ >= 0 && !fBusy) {
        shownPicture_ = -1;
    }
}

// Runs on the streaming thread for every sample.
void TVideoImage::ReceiveSample(const std::uint8_t* pb, int& Size, CaptureTime Captured) {
    const std::uint32_t now = ticks_();
    fRate.Sample(now);
    // A GUI thread that has not been idle for over a second is not keeping up (or has
    // never run its loop yet): drop the sample rather than overrun the ring.
    if (!idleSeen_.load() || !GuiIdleWithinASecond(now, IdleEventTick.load())) {
        fSkipCnt.fetch_add(1);
        // The GUI thread may simply be waiting since before the camera stalled, with
        // nothing else to wake it: without a wake-up every later sample is dropped too.
        PostIdleWake();
        return;
    }
    int slot = -1;
    {
        std::lock_guard lock(ringMutex_);
        for (int k = 1; k <= kSlots; ++k) {
            const int candidate = (fImagePtrIndex + k + kSlots) % kSlots;
            if (candidate != fImagePtrIndex &&
                slotPins_[static_cast<std::size_t>(candidate)] == 0) {
                slot = candidate;
                break;
            }
        }
    }
    if (slot < 0) {
        fSkipCnt.fetch_add(1);  // every slot is being read: cannot happen with five
        return;
    }
    Slot& target = fImagePtr[static_cast<std::size_t>(slot)];
    try {
        FitBuffer(target.data, static_cast<std::size_t>(Size));
    } catch (const std::bad_alloc&) {
        fSkipCnt.fetch_add(1);  // no room for it now; the next sample may find some
        return;
    }
    std::memcpy(target.data.data(), pb, static_cast<std::size_t>(Size));
    bool converting = false;
    {
        // Published only after the copy.
        std::lock_guard lock(ringMutex_);
        target.size = Size;
        target.arrival = now;
        target.captured = Captured;
        target.sequence = ++nextSequence_;
        fImagePtrIndex = slot;
        converting = listening_;
        if (!converting) {
            lastPickedSequence_ = target.sequence;  // nobody waits for it: not skipped
        }
    }
    if (converting) {
        converterWake_.notify_one();
    } else {
        try {
            auto* notice = new QEvent(NewFrameEventType());
            HandOverRelease(this);
            QCoreApplication::postEvent(this, notice);
        } catch (const std::bad_alloc&) {
            // GetBitmap still finds the sample; only this notification is lost.
        }
    }
    std::this_thread::yield();
}

void TVideoImage::PostIdleWake() {
    if (idleWakePosted_.exchange(true)) {
        return;
    }
    try {
        auto* wake = new QEvent(IdleWakeEventType());
        HandOverRelease(this);
        QCoreApplication::postEvent(this, wake);
    } catch (const std::bad_alloc&) {
        idleWakePosted_.store(false);  // the next dropped sample tries again
    }
}

// The conversion thread: converts the newest sample whenever the picture before it has
// been taken by the GUI thread, and posts the new-frame event for it.
void TVideoImage::ConvertAhead() {
    FrameConverter converter;
    std::unique_lock lock(ringMutex_);
    for (;;) {
        converterWake_.wait(lock, [this] {
            return stop_ || (listening_ && readyPicture_ < 0 && fImagePtrIndex >= 0 &&
                             fImagePtr[static_cast<std::size_t>(fImagePtrIndex)].sequence >
                                 lastPickedSequence_);
        });
        if (stop_) {
            return;
        }
        const int slot = fImagePtrIndex;
        const Slot& sample = fImagePtr[static_cast<std::size_t>(slot)];
        // Samples that came and went while the previous one was converted or shown.
        if (lastPickedSequence_ != 0 && sample.sequence > lastPickedSequence_ + 1) {
            fSkipCnt.fetch_add(static_cast<int>(sample.sequence - lastPickedSequence_ - 1));
        }
        lastPickedSequence_ = sample.sequence;
        int target = 0;
        while (target == readyPicture_ || target == shownPicture_) {
            ++target;
        }
        ++slotPins_[static_cast<std::size_t>(slot)];
        convertingPicture_ = target;
        convertingSequence_ = sample.sequence;
        const StreamFormat format = format_;
        Picture& picture = pictures_[static_cast<std::size_t>(target)];
        picture.sequence = sample.sequence;
        picture.slot = slot;
        picture.sampleSize = sample.size;
        picture.arrival = sample.arrival;
        picture.captured = sample.captured;
        picture.fourcc = format.fourcc;
        picture.grayMode = format.gray;
        picture.generation = format.generation;
        lock.unlock();

        // Nothing may escape this thread: an exception here would end the program. A
        // picture without the memory for it, or for its event, is skipped.
        std::unique_ptr<QEvent> notice;
        try {
            picture.result = ConvertSample(converter, format.fourcc, format.width, format.height,
                                           format.bytesPerLine, sample.data.data(),
                                           static_cast<std::size_t>(picture.sampleSize),
                                           format.gray, picture.bgr, picture.gray);
            notice = std::make_unique<QEvent>(NewFrameEventType());
        } catch (const std::exception&) {
            notice.reset();
        }
        fConversions.fetch_add(1);

        lock.lock();
        convertingPicture_ = -1;
        convertingSequence_ = 0;
        converted_.notify_all();
        if (stop_ || format.generation != format_.generation || !notice) {
            // Stopped meanwhile, a sample of a format that is gone, or no memory for it.
            if (!notice && !stop_) {
                fSkipCnt.fetch_add(1);
            }
            --slotPins_[static_cast<std::size_t>(slot)];
            continue;
        }
        readyPicture_ = target;  // its sample stays pinned until its handler has run
        lock.unlock();
        HandOverRelease(this);
        QCoreApplication::postEvent(this, notice.release());
        lock.lock();
    }
}

bool TVideoImage::event(QEvent* e) {
    HandOverAcquire(this);
    if (e->type() == NewFrameEventType()) {
        FrameMessageProc();
        return true;
    }
    if (e->type() == IdleWakeEventType()) {
        // Nothing to do: returning to the loop, which blocks, is the point.
        idleWakePosted_.store(false);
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
    if (readingSlot_ >= 0) {
        ++slotPins_[static_cast<std::size_t>(readingSlot_)];
    }
    return readingSlot_;
}

void TVideoImage::Unpin() {
    if (--pinDepth_ > 0) {
        return;
    }
    std::lock_guard lock(ringMutex_);
    if (readingSlot_ >= 0) {
        --slotPins_[static_cast<std::size_t>(readingSlot_)];
    }
    readingSlot_ = -1;
}

// The new-frame event on the GUI thread: the picture the conversion thread made.
void TVideoImage::FrameMessageProc() {
    if (!fVideoRunning) {
        return;  // posted before a stop
    }
    if (fBusy) {
        // The handler of the previous frame is still running (it let events through
        // while it waited): this frame is skipped, and the conversion thread goes on
        // with the newest sample.
        {
            std::lock_guard lock(ringMutex_);
            if (readyPicture_ >= 0) {
                --slotPins_[static_cast<std::size_t>(
                    pictures_[static_cast<std::size_t>(readyPicture_)].slot)];
                readyPicture_ = -1;
            }
        }
        converterWake_.notify_one();
        fSkipCnt.fetch_add(1);
        return;
    }
    int taken = -1;
    {
        std::lock_guard lock(ringMutex_);
        taken = readyPicture_;
        readyPicture_ = -1;
        if (taken >= 0 &&
            pictures_[static_cast<std::size_t>(taken)].generation != format_.generation) {
            // Converted as a format that has gone: its size is not the one announced.
            --slotPins_[static_cast<std::size_t>(pictures_[static_cast<std::size_t>(taken)].slot)];
            taken = -1;
        }
        if (taken >= 0) {
            shownPicture_ = taken;
        }
    }
    if (taken < 0) {
        converterWake_.notify_one();
        return;  // the picture was of a format that has gone
    }
    converterWake_.notify_one();  // the next sample may be converted while this one is shown
    Picture& picture = pictures_[static_cast<std::size_t>(taken)];
    fBusy = true;
    // The picture's sample stays pinned while the handler runs: it gets the raw bytes.
    pinDepth_ = 1;
    readingSlot_ = picture.slot;
    unpackedSequence_ = 0;
    struct Release {
        TVideoImage* self;
        ~Release() {
            self->shownSample_ = {};
            self->Unpin();
            self->fBusy = false;
        }
    } release{this};
    shownArrival_ = picture.arrival;
    shownCaptured_ = picture.captured;
    // The slot stays pinned until Release: the bytes cannot change under the handler.
    if (picture.result == UnpackResult::Converted && picture.sampleSize > 0) {
        shownSample_ = {fImagePtr[static_cast<std::size_t>(picture.slot)].data.data(),
                        static_cast<std::size_t>(picture.sampleSize)};
        shownFourCC_ = picture.fourcc;
    }
    try {
        if (fDisplayCanvas != nullptr) {
            QPainter painter(fDisplayCanvas);
            painter.drawImage(0, 0, WrapAsQImage(picture.grayMode ? picture.gray : picture.bgr));
        }
        if (fOnNewFrame) {
            // A copy: the handler may replace or clear the event while it runs.
            const TNewVideoFrameEvent handler = fOnNewFrame;
            handler(this, fWidth, fHeight,
                    fImagePtr[static_cast<std::size_t>(picture.slot)].data.data());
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
    fConversions.fetch_add(1);
    ConvertSample(converter_, fFourCC, fWidth, fHeight, fBytesPerLine, Data,
                  static_cast<std::size_t>(Size), fGray8Bit, fBitmap, fBitmapGray);
}

bool TVideoImage::CopyConverted(Bitmap& BMP) {
    const auto fits = [this](const Picture& p) { return p.grayMode == fGray8Bit; };
    if (fBusy) {
        // Inside a new-frame handler: the picture of that frame.
        if (shownPicture_ >= 0 && fits(pictures_[static_cast<std::size_t>(shownPicture_)]) &&
            pictures_[static_cast<std::size_t>(shownPicture_)].sequence != 0) {
            const Picture& p = pictures_[static_cast<std::size_t>(shownPicture_)];
            BMP = fGray8Bit ? p.gray : p.bgr;
            return true;
        }
        return false;
    }
    // Elsewhere the newest sample, which the conversion thread may have converted
    // already or be converting right now (then it is waited for: one conversion).
    std::unique_lock lock(ringMutex_);
    if (fImagePtrIndex < 0) {
        return false;
    }
    const std::uint64_t newest = fImagePtr[static_cast<std::size_t>(fImagePtrIndex)].sequence;
    converted_.wait(lock, [&] { return convertingSequence_ != newest; });
    for (const int index : {readyPicture_, shownPicture_}) {
        if (index >= 0 && pictures_[static_cast<std::size_t>(index)].sequence == newest &&
            fits(pictures_[static_cast<std::size_t>(index)])) {
            // Neither thread writes a ready or a shown picture: copied without the lock.
            const Picture& p = pictures_[static_cast<std::size_t>(index)];
            lock.unlock();
            BMP = fGray8Bit ? p.gray : p.bgr;
            return true;
        }
    }
    return false;
}

void TVideoImage::TakeBitmap(Bitmap& BMP) {
    if (fBusy && shownPicture_ >= 0) {
        Picture& p = pictures_[static_cast<std::size_t>(shownPicture_)];
        if (p.grayMode == fGray8Bit && p.sequence != 0) {
            std::swap(BMP, fGray8Bit ? p.gray : p.bgr);
            // What the picture holds now is not that sample any more: a later GetBitmap
            // converts the sample again.
            std::lock_guard lock(ringMutex_);
            p.sequence = 0;
            return;
        }
    }
    GetBitmap(BMP);
}

void TVideoImage::GetBitmap(Bitmap& BMP) {
    if (CopyConverted(BMP)) {
        return;
    }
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
    CameraIdentity identity;
    const int result = GetCameraIdentity(identity);
    if (result == kOk) {
        card = identity.card;
        busInfo = identity.busInfo;
    }
    return result;
}

int TVideoImage::GetCameraIdentity(CameraIdentity& identity) {
    return VideoSample ? VideoSample->GetDeviceIdentity(identity) : kNothingDone;
}

bool TVideoImage::NominalFrameRate(std::uint32_t& numerator, std::uint32_t& denominator) {
    return VideoSample && VideoSample->GetNominalFrameRate(numerator, denominator) == kOk &&
           numerator > 0 && denominator > 0;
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
