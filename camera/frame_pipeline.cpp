#include "camera/frame_pipeline.h"

#include <atomic>
#include <utility>

#include "imaging/band_pool.h"
#include "imaging/color_adjust.h"
#include "imaging/motion_detect.h"
#include "imaging/pixel_ops.h"
#include "imaging/working_picture.h"
#include "imaging/zoom.h"

namespace tl::camera {

void FramePipeline::Clear() {
    scratch_.Clear();
    work32_.Clear();
}

void FramePipeline::Sharpen(Bitmap& frame) {
    if (bands_ == nullptr || frame.Format() != PixelFormat::Bgr24) {
        if (imaging::Sharpen(frame.View(), scratch_, 2.0f)) {
            // The sharpened picture becomes the frame by swapping the two buffers rather
            // than copying it back; the scratch keeps its memory for the next frame.
            std::swap(frame, scratch_);
        }
        return;
    }
    scratch_.SetSize(frame.Width(), frame.Height(), PixelFormat::Bgr24);
    const ImageView from = frame.View();
    const ImageView to = scratch_.View();
    std::atomic<bool> accepted{true};
    bands_->Run(frame.Height(), [&](int first, int last) {
        // Every band sees the same picture and amount: all accept or all refuse.
        if (!imaging::SharpenRows(from, to, 2.0f, first, last)) {
            accepted.store(false);
        }
    });
    if (accepted.load()) {
        std::swap(frame, scratch_);
    }
}

void FramePipeline::Correct(const FrameSettings& s, bool brightcont, bool rgb, bool hsl) {
    imaging::TLUT8 levels{};
    if (brightcont) {
        imaging::LevelsParams params;
        params.Brightness = s.brightness;
        params.Contrast = s.contrast;
        params.Gamma = 0;
        params.InLow = 0;
        params.InMid = 127;
        params.InHigh = 255;
        params.OutLow = 0;
        params.OutHigh = 255;
        imaging::BuildLevelsLUT(params, levels);
    }
    imaging::TLUT8 red{}, green{}, blue{};
    if (rgb || hsl) {
        // The balance tables and the HSL step are defined with the balance's own
        // brightness, contrast and saturation neutral.
        imaging::BalanceBrightness = 128;
        imaging::BalanceContrast = 128;
        imaging::BalanceSaturation = 128;
    }
    if (rgb) {
        imaging::BuildBalanceLUT(red, s.red);
        imaging::BuildBalanceLUT(green, s.green);
        imaging::BuildBalanceLUT(blue, s.blue);
    }
    const int saturation = imaging::BalanceSaturation.load();
    const ImageView work = work32_.View();
    // Each pixel goes through the three steps in their order; a band finishes all three
    // before the next band, which gives the bytes of one step after the other.
    const auto run = [&](int first, int last) {
        if (brightcont) {
            imaging::ApplyLUTRows(work, levels, first, last);
        }
        if (rgb) {
            imaging::ApplyBalanceLUTsRows(work, red, green, blue, saturation, first, last);
        }
        if (hsl) {
            imaging::AdjustHSLRows(work, s.hue, s.saturation, s.luminance, first, last);
        }
    };
    if (bands_ != nullptr) {
        bands_->Run(work.height, run);
    } else {
        run(0, work.height);
    }
}

bool FramePipeline::Process(Bitmap& frame, FrameSettings& s, const FrameHooks& hooks) {
    // 2. Zoom.
    if (s.zoom) {
        imaging::ApplyZoom(frame, s.zoomamt, scratch_);
    }
    // 3. Sharpen.
    if (s.sharpen) {
        Sharpen(frame);
    }
    // 4. Motion.
    if (s.motion && s.detector != nullptr) {
        s.detector->setShowMask(s.highlight ? imaging::TShowMask::smMotion
                                            : imaging::TShowMask::smNone);
        s.detector->setBandPool(bands_);
        if (s.motionNeedsInit) {
            s.detector->initialize(frame);
            s.motionNeedsInit = false;
            if (hooks.motionInitialized) {
                hooks.motionInitialized();
            }
        } else {
            // Begin and end handlers run inside and may change every control; the
            // window's detector outlives the call (camera changes wait for the frame).
            s.detector->feedFrame(frame);
            if (hooks.afterMotionEvents && !hooks.afterMotionEvents(s)) {
                return false;
            }
            if (s.detector != nullptr) {
                s.detector->getImage(frame, false);
            }
        }
    }
    // 5. Correction requests: a request flag or a value away from neutral.
    const bool brightcont =
        s.colorCorrections && (s.dobrightcont || s.brightness != 0 || s.contrast != 0);
    const bool rgb =
        s.colorCorrections && (s.dorgb || s.red != 128 || s.green != 128 || s.blue != 128);
    const bool hsl =
        s.colorCorrections && (s.dohsl || s.hue != 0 || s.saturation != 0 || s.luminance != 0);
    // 6. Gray before the corrections, so that they act on the gray picture.
    if (s.grayscale) {
        imaging::Grayscale(frame.View());
    }
    // 7.-9. The 32-bit working copy, the corrections and the write-back. Copying to 32 bits
    // and back unchanged gives the frame it started from, so that pair is skipped when
    // there is nothing to correct or mirror.
    const bool correct = brightcont || rgb || hsl;
    if (correct || s.mirror) {
        if (work32_.Width() != frame.Width() || work32_.Height() != frame.Height() ||
            work32_.Format() != PixelFormat::Bgra32) {
            work32_.SetSize(frame.Width(), frame.Height(), PixelFormat::Bgra32);
        }
        const ImageView from = frame.View();
        const ImageView work = work32_.View();
        const auto copyIn = [&](int first, int last) {
            imaging::CopyTo32Rows(from, work, first, last);
        };
        // The mirror reads other columns of the same row only, so rows split too.
        const auto copyOut = [&](int first, int last) {
            imaging::CopyFrom32Rows(work, from, s.mirror, first, last);
        };
        if (bands_ != nullptr) {
            bands_->Run(from.height, copyIn);
        } else {
            copyIn(0, from.height);
        }
        if (correct) {
            Correct(s, brightcont, rgb, hsl);
        }
        if (bands_ != nullptr) {
            bands_->Run(from.height, copyOut);
        } else {
            copyOut(0, from.height);
        }
    }
    // 10. The picture is handed to the recording's writer, which compresses it.
    if (hooks.record) {
        hooks.record(frame);
    }
    return true;
}

}  // namespace tl::camera
