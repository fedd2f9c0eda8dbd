#pragma once

#include <functional>

#include "common/bitmap.h"
#include "imaging/color_adjust.h"
#include "imaging/working_picture.h"

namespace tl::imaging {
class BandPool;
class TMotionDetect_bmp;
}  // namespace tl::imaging

namespace tl::camera {

// What the window's controls say for one frame: read by the window before the frame
// and again after the motion detector's handlers ran (they may change any control).
struct FrameSettings {
    bool zoom = false;  // the zoom track bar above 0
    float zoomamt = 1.0f;
    bool sharpen = false;
    // Motion detection checked; the detector (the window's, which outlives the frame) may
    // still be missing between a camera change and the next frame.
    bool motion = false;
    bool highlight = false;
    imaging::TMotionDetect_bmp* detector = nullptr;
    bool motionNeedsInit = false;  // the detector takes this frame as its reference
    bool grayscale = false;
    bool mirror = false;
    // The colour corrections dialog's values and request flags; without a dialog
    // nothing is corrected.
    bool colorCorrections = false;
    int brightness = 0;
    int contrast = 0;
    int red = 128;
    int green = 128;
    int blue = 128;
    int hue = 0;
    int saturation = 0;
    int luminance = 0;
    bool dobrightcont = false;
    bool dorgb = false;
    bool dohsl = false;
};

// What stays in the window: the motion handlers' consequences and the recording.
struct FrameHooks {
    // The detector took the frame as its reference (the window clears its flag).
    std::function<void()> motionInitialized;
    // Called after the detector was fed, when its begin and end handlers may have run
    // and let events through. Returns false when the frame is to be left (the window
    // closes); otherwise brings `settings` up to date with the controls.
    std::function<bool(FrameSettings& settings)> afterMotionEvents;
    // The processed frame, for the recording (the window decides whether it is due).
    // `changed` is false when no step changed the picture: it is the camera's as it came.
    std::function<void(const Bitmap& frame, bool changed)> record;
};

// The frame path of the camera window, steps 2 to 10: zoom, sharpen, motion, gray,
// the colour corrections, mirror and the hand-over to the recording. It works on the
// frame in place and keeps its scratch pictures from frame to frame. Plain C++, so it is
// tested and measured without a window.
class FramePipeline {
  public:
    // `bands` splits the per-pixel steps over several threads; null works on one.
    explicit FramePipeline(imaging::BandPool* bands = nullptr) : bands_(bands) {}

    // False when the frame was left in the middle (afterMotionEvents said so).
    bool Process(Bitmap& frame, FrameSettings& settings, const FrameHooks& hooks);

    // Frees the scratch pictures (the window's close).
    void Clear();

  private:
    // The tables and values of the colour corrections of one frame.
    struct Corrections {
        bool brightcont = false;
        bool rgb = false;
        bool hsl = false;
        imaging::TLUT8 levels{};
        imaging::TLUT8 red{}, green{}, blue{};
        int balanceSaturation = 128;
        int hue = 0;
        int saturation = 0;
        int luminance = 0;
    };
    static Corrections PrepareCorrections(const FrameSettings& s, bool brightcont, bool rgb,
                                          bool hsl);
    // The corrections applied to one row of 32-bit pixels in the working picture's order.
    static void Correct(const Corrections& c, const ImageView& work, int first, int last);
    // What the corrections make of each gray level, by the same steps.
    static imaging::GrayTable GrayCorrections(const Corrections& c);
    void Sharpen(Bitmap& frame);

    imaging::BandPool* bands_;
    Bitmap scratch_;  // the zoom's crop and the sharpened frame; keeps its memory between frames
    Bitmap work32_;   // the 32-bit working picture; keeps its size between frames
};

}  // namespace tl::camera
