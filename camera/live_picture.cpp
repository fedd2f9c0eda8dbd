// The camera window's live picture: each new frame through the frame pipeline into the
// picture area, the once-a-second clock and the zoom control.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QSlider>
#include <QTimer>
#include <cmath>

#include "camera/camera_logic.h"
#include "camera/color_corrections_dialog.h"
#include "camera/main_window.h"
#include "camera/window_internals.h"
#include "capture/video_image.h"
#include "common/geometry.h"
#include "common/qt/qimage_adapter.h"
#include "common/tick.h"
#include "imaging/motion_detect.h"
#include "imaging/stretch.h"

namespace tl::camera {
namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

TVideoPaintBox::TVideoPaintBox(QWidget* parent) : QWidget(parent) {
    // It paints its whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName("VideoPaintBox");
}

void TVideoPaintBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (picture_ == nullptr || picture_->Empty()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // Placed and shrunk in the screen's own pixels: on a screen scaled by 2 (or 1.5) a
    // picture made at the area's logical size would be stretched by the painter again,
    // each of its pixels shown as 2 x 2 (or 2, 1, 2) of the screen's.
    const qreal ratio = devicePixelRatioF();
    const int areaWidth = static_cast<int>(std::lround(width() * ratio));
    const int areaHeight = static_cast<int>(std::lround(height() * ratio));
    const Rect d =
        ScaledDestination(0, 0, areaWidth, areaHeight, picture_->Width(), picture_->Height());
    const QRectF shown(d.left / ratio, d.top / ratio, d.width / ratio, d.height / ratio);
    // The bands beside the picture.
    painter.fillRect(QRectF(0, 0, shown.left(), height()), Qt::black);
    painter.fillRect(QRectF(shown.right(), 0, width() - shown.right(), height()), Qt::black);
    painter.fillRect(QRectF(shown.left(), 0, shown.width(), shown.top()), Qt::black);
    painter.fillRect(QRectF(shown.left(), shown.bottom(), shown.width(), height() - shown.bottom()),
                     Qt::black);
    if (d.width > 0 && d.height > 0 &&
        (d.width < picture_->Width() || d.height < picture_->Height())) {
        // Shrinking (a 4K picture into a window): the plain nearest-neighbour stretch of
        // the frame path makes the small picture once per frame, and the painter only
        // copies it. Drawing the whole picture scaled would have the painter convert all
        // of it to its own format first, which costs more than decoding it.
        if (scaledSerial_ != serial_ || scaled_.Width() != d.width ||
            scaled_.Height() != d.height) {
            // 32 bits: the painter's own format, which it copies as it is.
            const bool colour = picture_->Format() == PixelFormat::Bgr24;
            scaled_.SetSize(d.width, d.height, colour ? PixelFormat::Bgra32 : picture_->Format());
            if (colour) {
                imaging::StretchNearestTo32(picture_->View(), scaled_.View());
            } else {
                imaging::StretchNearest(picture_->View(), scaled_.View());
            }
            scaledSerial_ = serial_;
        }
        QImage image = WrapAsQImage(scaled_.View());
        image.setDevicePixelRatio(ratio);
        painter.drawImage(shown.topLeft(), image);
    } else {
        // Enlarged (or as it is): the painter stretches it to the area.
        const QImage image = WrapAsQImage(picture_->View());
        painter.drawImage(shown, image);
    }
    if (OnPainted) {
        OnPainted();
    }
}

void TForm1::NewFrame() {
    if (closing_ || !VideoImage) {
        return;
    }
    HandlerScope scope(this, true);
    const std::uint32_t arrival = VideoImage->ShownFrameArrival();
    // The frame's picture moves in rather than being copied: 25 MB a frame at 4K.
    VideoImage->TakeBitmap(fVideoBitmap);
    SetPanel(0, Q(FrameSizeText(fVideoBitmap.Width(), fVideoBitmap.Height())));
    // Down from a much larger size (a lower resolution, another camera): the memory of
    // the large pictures is given back once the small ones flow.
    const long long area = static_cast<long long>(fVideoBitmap.Width()) * fVideoBitmap.Height();
    if (area > largestPictureArea_) {
        largestPictureArea_ = area;
    } else if (area > 0 && area < largestPictureArea_ / 2) {
        largestPictureArea_ = area;
        memoryTimer_.start();
    }
    processingCaptured_ = VideoImage->ShownFrameCaptureTime();
    // The camera's own JPEG stays valid (its ring slot pinned) until this handler returns.
    processingJpeg_ = VideoImage->ShownFrameFourCC() == capture::kFourCCMjpg
                          ? VideoImage->ShownFrameSample()
                          : std::span<const std::uint8_t>{};
    ProcessFrame(fVideoBitmap, true);
    processingCaptured_ = 0;
    processingJpeg_ = {};
    if (closing_) {
        return;
    }
    ++framesShown_;
    // The next paint shows this frame: the time from its arrival to then is its lag.
    paintPending_ = true;
    pendingArrival_ = arrival;
    VideoPaintBox->update();
}

void TForm1::FramePainted() {
    if (paintPending_) {
        paintPending_ = false;
        latency_.Add(pendingArrival_, TickCount());
    }
}

PaintLatency::Figures TForm1::PaintLatencyLastSecond() {
    return latency_.LastSecond(TickCount());
}

void TForm1::ProcessFrame(Bitmap& frame, bool handOver) {
    HandlerScope scope(this, true);
    // 1. Count; for the first 59 frames of every second let the GUI breathe.
    framect = framect == 2147483647 ? 0 : framect + 1;
    if (framect / 60 == 0 && !LetEventsThrough("ProcessFrame")) {
        return;
    }
    if (frame.Empty()) {
        return;
    }
    // 2.-10. The controls as they are now; the motion handlers may change them, and the
    // steps after motion then see them as those handlers left them.
    FrameSettings settings = CurrentFrameSettings();
    FrameHooks hooks;
    hooks.motionInitialized = [this] { MotionDetectorNeedsInit = false; };
    hooks.afterMotionEvents = [this](FrameSettings& s) {
        if (closing_) {
            return false;
        }
        // Zoom, sharpen and motion are done: what follows reads the controls anew.
        s = CurrentFrameSettings();
        return true;
    };
    hooks.record = [this, captured = processingCaptured_, jpeg = processingJpeg_](
                       const Bitmap& processed, bool changed) {
        QueueRecordingFrame(processed, captured, changed ? std::span<const std::uint8_t>{} : jpeg);
    };
    if (!pipeline_.Process(frame, settings, hooks)) {
        return;
    }
    // 11. The picture snapshots are taken from, and the one the picture area shows.
    if (handOver) {
        std::swap(lastbmp, frame);
    } else {
        lastbmp = frame;
    }
    VideoPaintBox->PictureChanged();
    // 12. The requests of the colour corrections dialog have been carried out.
    if (Tcolorcorrectionsform* cc = colorcorrectionsform) {
        cc->dobrightcont = cc->dorgb = cc->dohsl = false;
    }
}

FrameSettings TForm1::CurrentFrameSettings() const {
    FrameSettings s;
    s.zoom = zoomtrack->value() > 0;
    s.zoomamt = zoomamt;
    s.sharpen = sharpencb->isChecked();
    s.motion = motiondetectcb->isChecked() && MotionDetector;
    s.highlight = highlightcb->isChecked();
    s.detector = MotionDetector.get();
    s.motionNeedsInit = MotionDetectorNeedsInit;
    s.grayscale = grayscalecb->isChecked();
    s.mirror = mirrorcb->isChecked();
    if (const Tcolorcorrectionsform* cc = colorcorrectionsform) {
        s.colorCorrections = true;
        s.brightness = cc->brightnessSetting;
        s.contrast = cc->contrastSetting;
        s.red = cc->redSetting;
        s.green = cc->greenSetting;
        s.blue = cc->blueSetting;
        s.hue = cc->huesetting;
        s.saturation = cc->satsetting;
        s.luminance = cc->lumsetting;
        s.dobrightcont = cc->dobrightcont;
        s.dorgb = cc->dorgb;
        s.dohsl = cc->dohsl;
    }
    return s;
}

void TForm1::Timer1Timer() {
    // A camera that is unplugged ends its stream; without udev nobody else says so, and
    // the picture would freeze. The end of the stream counts as a device change.
    if (!closing_ && VideoImage && VideoImage->VideoRunning() && VideoImage->StreamEnded()) {
        QTimer::singleShot(0, this, &TForm1::DeviceChanged);
    } else if (!closing_ && cameraDepth_ == 0 && shownOnce_ && camerascb->count() == 0 &&
               !CurrentCameraNames().isEmpty()) {
        // Without udev a camera plugged in is noticed here, while there is none.
        QTimer::singleShot(0, this, &TForm1::DeviceChanged);
    }
    const double fps = VideoImage ? VideoImage->FramesPerSecond() : 0.0;
    const long long rounded = std::llround(std::nearbyint(fps));
    SetPanel(1, rounded > 0 ? QString(" %1 fps").arg(rounded) : QString());
    if (recording) {
        ++numseconds;
        SetPanel(2, " Recording. . . " + Q(ClockText(numseconds)));
    }
    framect = 0;
}

void TForm1::zoomtrackChange() {
    zoomamt = ZoomFactor(zoomtrack->value(), zoomtrack->maximum());
    zoomnumlabel->setText(Q(ZoomLabel(zoomamt, QLocale().decimalPoint().toStdString())));
}

}  // namespace tl::camera
