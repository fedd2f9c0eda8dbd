#include "camera/frame_pipeline.h"

#include <algorithm>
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

FramePipeline::Corrections FramePipeline::PrepareCorrections(const FrameSettings& s,
                                                             bool brightcont, bool rgb, bool hsl) {
    Corrections c;
    c.brightcont = brightcont;
    c.rgb = rgb;
    c.hsl = hsl;
    c.hue = s.hue;
    c.saturation = s.saturation;
    c.luminance = s.luminance;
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
        imaging::BuildLevelsLUT(params, c.levels);
    }
    if (rgb) {
        // The balance's own brightness, contrast and saturation are neutral here: the
        // tables come from the three channel settings alone.
        constexpr int kNeutral = 128;
        imaging::BuildBalanceLUT(c.red, s.red, kNeutral, kNeutral);
        imaging::BuildBalanceLUT(c.green, s.green, kNeutral, kNeutral);
        imaging::BuildBalanceLUT(c.blue, s.blue, kNeutral, kNeutral);
        c.balanceSaturation = kNeutral;
    }
    if (brightcont && rgb) {
        // Both are a table per channel: one pass through the tables composed gives the
        // same bytes as the two passes.
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            c.red[i] = c.red[c.levels[i]];
            c.green[i] = c.green[c.levels[i]];
            c.blue[i] = c.blue[c.levels[i]];
        }
        c.brightcont = false;
    }
    return c;
}

void FramePipeline::Correct(const Corrections& c, const ImageView& work, int first, int last) {
    if (c.brightcont) {
        imaging::ApplyLUTRows(work, c.levels, first, last);
    }
    if (c.rgb) {
        imaging::ApplyBalanceLUTsRows(work, c.red, c.green, c.blue, c.balanceSaturation, first,
                                      last);
    }
    if (c.hsl) {
        imaging::AdjustHSLRows(work, c.hue, c.saturation, c.luminance, first, last);
    }
}

imaging::GrayTable FramePipeline::GrayCorrections(const Corrections& c) {
    // Every correction works pixel by pixel, so a row holding each gray level once, put
    // through the same copies and steps, gives each level's colour.
    Bitmap levels(256, 1, PixelFormat::Bgr24);
    for (int i = 0; i < 256; ++i) {
        std::fill_n(levels.ScanLine(0) + i * 3, 3, static_cast<std::uint8_t>(i));
    }
    Bitmap work(256, 1, PixelFormat::Bgra32);
    imaging::CopyTo32Rows(levels.View(), work.View(), 0, 1);
    Correct(c, work.View(), 0, 1);
    imaging::CopyFrom32Rows(work.View(), levels.View(), false, 0, 1);
    imaging::GrayTable table;
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t* colour = levels.ScanLine(0) + i * 3;
        table[static_cast<std::size_t>(i)] =
            colour[0] | (std::uint32_t{colour[1]} << 8) | (std::uint32_t{colour[2]} << 16);
    }
    return table;
}

bool FramePipeline::Process(Bitmap& frame, FrameSettings& s, const FrameHooks& hooks) {
    // Whether a step changed the picture: a frame no step touched is the camera's picture
    // as it came, which the recording may take in the camera's own compression.
    bool changed = s.zoom || s.sharpen;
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
                // Handlers may have switched the highlight either way: the mask painted
                // is the one set before the frame was fed.
                changed =
                    changed || s.highlight || s.detector->showMask() != imaging::TShowMask::smNone;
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
    // 6.-9. Gray before the corrections, so that they act on the gray picture; then the
    // 32-bit working copy, the corrections and the write-back. Copying to 32 bits and back
    // unchanged gives the frame it started from, so that pair is skipped when there is
    // nothing to correct or mirror. On a gray frame the corrections depend on the gray
    // level alone: a table of the 256 levels' results replaces the working copy.
    const bool correct = brightcont || rgb || hsl;
    const bool gray = s.grayscale;
    const bool mirror = s.mirror;
    const ImageView picture = frame.View();
    const bool byTable = gray && correct && frame.Format() == PixelFormat::Bgr24;
    const bool throughWork = (correct || mirror) && !byTable;
    if (gray || correct || mirror) {
        changed = true;
        if (throughWork &&
            (work32_.Width() != frame.Width() || work32_.Height() != frame.Height() ||
             work32_.Format() != PixelFormat::Bgra32)) {
            work32_.SetSize(frame.Width(), frame.Height(), PixelFormat::Bgra32);
        }
        const Corrections c = correct ? PrepareCorrections(s, brightcont, rgb, hsl) : Corrections{};
        const imaging::GrayTable table = byTable ? GrayCorrections(c) : imaging::GrayTable{};
        const ImageView work = work32_.View();
        // Each pixel goes through the gray, the copy, the corrections in their order and
        // the write-back, which read and write its own row only: a few rows at a time go
        // through all of them while they are in the cache, with the bytes of one whole
        // step after the other.
        const auto run = [&](int first, int last) {
            constexpr int kRows = 8;
            for (int y = first; y < last; y += kRows) {
                const int end = std::min(last, y + kRows);
                if (gray) {
                    imaging::GrayscaleRows(picture, y, end);
                }
                if (byTable) {
                    imaging::MapGrayRows(picture, table, mirror, y, end);
                } else if (throughWork) {
                    imaging::CopyTo32Rows(picture, work, y, end);
                    Correct(c, work, y, end);
                    imaging::CopyFrom32Rows(work, picture, mirror, y, end);
                }
            }
        };
        if (bands_ != nullptr) {
            bands_->Run(picture.height, run);
        } else {
            run(0, picture.height);
        }
    }
    // 10. The picture is handed to the recording's writer, which compresses it.
    if (hooks.record) {
        hooks.record(frame, changed);
    }
    return true;
}

}  // namespace tl::camera
