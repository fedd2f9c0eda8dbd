// The frame pipeline against the window's frame path as it was before it became a unit
// of its own: the reference below is that code, steps 2 to 10, with the zoom's stretch
// and the 24/32-bit copies as they were then. Every combination of effects, on a run of
// camera-like frames (JPEG-decoded, so with a camera's noise) in which a square moves,
// must give the same bytes, with the helper threads and without.
#include "camera/frame_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/jpeg_codec.h"
#include "imaging/band_pool.h"
#include "imaging/color_adjust.h"
#include "imaging/motion_detect.h"
#include "imaging/pixel_ops.h"

namespace tl::camera {
namespace {

// ---- The previous frame path ----------------------------------------------------------

struct OldCrop {
    int x, y, width, height;
};

// Halves go to the even neighbour in the default rounding mode: 42.5 gives 42 and 57.5 gives 58.
// Rounding halves up would shift some zoom crops by one row or column.
int OldRound(double v) {
    return static_cast<int>(std::nearbyint(v));
}

// Takes the nearest source pixel, rounding down, with no blending. Going from 88 columns to 203,
// the last one, x = 202, reads 202 * 88 / 203 = 87, so the source is never overrun. The product is
// formed in 64 bits so that large sizes cannot overflow it.
void OldStretchCopy(const ImageView& from, const OldCrop& source, const ImageView& to) {
    const int bpp = BytesPerPixel(from.format);
    for (int y = 0; y < to.height; ++y) {
        const int sy =
            source.y + static_cast<int>(static_cast<long long>(y) * source.height / to.height);
        for (int x = 0; x < to.width; ++x) {
            const auto sx =
                source.x + static_cast<int>(static_cast<long long>(x) * source.width / to.width);
            std::memcpy(to.Row(y) + x * bpp, from.Row(sy) + sx * bpp,
                        static_cast<std::size_t>(bpp));
        }
    }
}

// For 203 x 151 at 2.3 the crop is 88 x 66, starting at column 58 and row 42. It is first copied
// out unscaled and then stretched over the whole frame; stretching within the frame would
// overwrite pixels still to be read.
void OldZoom(Bitmap& frame, float zoomamt, Bitmap& scratch) {
    const double z = static_cast<double>(zoomamt);
    const int a = OldRound(frame.Width() / z);
    const int b = OldRound(frame.Height() / z);
    const OldCrop crop{OldRound(frame.Width() / 2.0 - a / 2.0),
                       OldRound(frame.Height() / 2.0 - b / 2.0), a, b};
    scratch.SetSize(a, b, frame.Format());
    OldStretchCopy(frame.View(), crop, scratch.View());
    OldStretchCopy(scratch.View(), {0, 0, a, b}, frame.View());
    // Leaves the shared scratch bitmap empty; the sharpen step after the zoom uses the same one.
    scratch.SetSize(0, 0);
}

void OldTo32(const Bitmap& frame, Bitmap& work) {
    work.SetSize(frame.Width(), frame.Height(), PixelFormat::Bgra32);
    for (int y = 0; y < frame.Height(); ++y) {
        for (int x = 0; x < frame.Width(); ++x) {
            std::memcpy(work.ScanLine(y) + x * 4, frame.ScanLine(y) + x * 3, 3);
            work.ScanLine(y)[x * 4 + 3] = 255;
        }
    }
}

void OldFrom32(const Bitmap& work, Bitmap& frame, bool mirror) {
    const int w = frame.Width();
    for (int y = 0; y < frame.Height(); ++y) {
        for (int x = 0; x < w; ++x) {
            // The mirrored columns of a row four wide come from 3, 3, 2, 1: the last column is
            // used twice and column 0 not at all. The comparison is byte for byte, so the pipeline
            // has to mirror in just this way.
            const int sx = !mirror ? x : x == 0 ? w - 1 : w - x;
            std::memcpy(frame.ScanLine(y) + x * 3, work.ScanLine(y) + sx * 4, 3);
        }
    }
}

// Steps 2 to 10 as the window ran them, with `settings` standing for its controls and
// `afterMotion` for what the motion handlers did to them.
bool OldProcessFrame(Bitmap& frame, FrameSettings s, Bitmap& scratch, Bitmap& work32,
                     imaging::TMotionDetect_bmp* detector,
                     const std::function<bool(FrameSettings&)>& afterMotion,
                     std::vector<Bitmap>& recorded, bool& needsInit) {
    if (s.zoom) {
        OldZoom(frame, s.zoomamt, scratch);
    }
    // The sharpened picture is made in the scratch bitmap and swapped in, which saves a copy. When
    // the call returns false the frame goes on as it was.
    if (s.sharpen && imaging::Sharpen(frame.View(), scratch, 2.0f)) {
        std::swap(frame, scratch);
    }
    if (s.motion && detector != nullptr) {
        detector->setShowMask(s.highlight ? imaging::TShowMask::smMotion
                                          : imaging::TShowMask::smNone);
        // The first frame only sets the detector up: no handler runs and no detector image
        // replaces the frame. Both begin with the second frame.
        if (needsInit) {
            detector->initialize(frame);
            needsInit = false;
        } else {
            detector->feedFrame(frame);
            // The handlers change this function's own copy of the settings, so every step below
            // sees their changes but the caller does not. False leaves before the frame is
            // recorded.
            if (!afterMotion(s)) {
                return false;
            }
            detector->getImage(frame, false);
        }
    }
    // A raised flag runs the step even at neutral values, which are 0 here and for HSL and 128 for
    // the balance. That gives the one further corrected frame after a return to neutral.
    const bool bc = s.colorCorrections && (s.dobrightcont || s.brightness != 0 || s.contrast != 0);
    const bool rgb =
        s.colorCorrections && (s.dorgb || s.red != 128 || s.green != 128 || s.blue != 128);
    const bool hsl =
        s.colorCorrections && (s.dohsl || s.hue != 0 || s.saturation != 0 || s.luminance != 0);
    if (s.grayscale) {
        imaging::Grayscale(frame.View());
    }
    // The corrections and the mirror share one trip through a 32-bit copy, which is skipped when
    // none of them is on. Gray comes before it and works on the frame itself.
    if (bc || rgb || hsl || s.mirror) {
        OldTo32(frame, work32);
        if (bc) {
            imaging::TLUT8 table;
            imaging::LevelsParams params;
            params.Brightness = s.brightness;
            params.Contrast = s.contrast;
            imaging::BuildLevelsLUT(params, table);
            imaging::ApplyLUT(&work32, &work32, table);
        }
        if (rgb) {
            // The reference sets the process-wide balance values before it builds its tables; the
            // last test below checks that the pipeline leaves them alone.
            imaging::BalanceBrightness = 128;
            imaging::BalanceContrast = 128;
            imaging::BalanceSaturation = 128;
            imaging::TLUT8 red, green, blue;
            imaging::BuildBalanceLUT(red, s.red);
            imaging::BuildBalanceLUT(green, s.green);
            imaging::BuildBalanceLUT(blue, s.blue);
            imaging::ApplyBalanceLUTs(&work32, &work32, red, green, blue);
        }
        if (hsl) {
            imaging::BalanceBrightness = 128;
            imaging::BalanceContrast = 128;
            imaging::BalanceSaturation = 128;
            imaging::AdjustHSL(&work32, &work32, s.hue, s.saturation, s.luminance);
        }
        OldFrom32(work32, frame, s.mirror);
    }
    recorded.push_back(frame);
    return true;
}

// ---- Frames ---------------------------------------------------------------------------

// A scene like the simulated camera's, with noise, through a JPEG round trip as a
// camera's MJPG frames come; the bright square moves a step each frame.
std::vector<Bitmap> CameraFrames(int width, int height, int count) {
    // The seed depends on the size alone, so each run gets the same noise and a failure can be
    // repeated.
    std::mt19937 random(static_cast<unsigned>(width * 7 + height));
    std::vector<Bitmap> frames;
    for (int i = 0; i < count; ++i) {
        Bitmap scene(width, height, PixelFormat::Bgr24);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = scene.ScanLine(y) + x * 3;
                // One value from 0 to 23 is added to all three channels. The largest sums are 182,
                // 202 and 222, so no byte wraps round and the square at 250 stays the brightest
                // thing in the scene.
                const int noise = static_cast<int>(random() % 24);
                p[0] = static_cast<std::uint8_t>(40 + 120 * y / height + noise);
                p[1] = static_cast<std::uint8_t>(30 + 150 * x / width + noise);
                p[2] = static_cast<std::uint8_t>(x * y % 200 + noise);
            }
        }
        const int side = std::max(4, height / 4);
        // For four frames 203 wide the square starts at columns 20, 45, 70 and 96. It moves by
        // less than half the width in all, and the loops below clip it at the edges.
        const int x0 = width / 10 + i * width / (2 * count);
        for (int y = height / 3; y < std::min(height, height / 3 + side); ++y) {
            for (int x = x0; x < std::min(width, x0 + side); ++x) {
                std::memset(scene.ScanLine(y) + x * 3, 250, 3);
            }
        }
        frames.push_back(DecodeJpeg(EncodeJpeg(scene.View(), 85)));
    }
    return frames;
}

// ---- The combinations -----------------------------------------------------------------

enum Effect : unsigned {
    kZoom = 1,
    kSharpen = 2,
    kMotion = 4,
    kHighlight = 8,
    kGray = 16,
    kMirror = 32,
    kBrightContrast = 64,
    kBalance = 128,
    kHsl = 256,
    // The number of bits above, not a bit itself: nine effects make 512 combinations, 0 to 511. A
    // new effect needs the next bit, a higher count and a name at the same place in Describe.
    kEffectCount = 9
};

FrameSettings SettingsFor(unsigned effects) {
    FrameSettings s;
    s.zoom = (effects & kZoom) != 0;
    // A factor that divides neither side evenly, so the crop's size and its centre both have to be
    // rounded.
    s.zoomamt = 2.3f;
    s.sharpen = (effects & kSharpen) != 0;
    s.motion = (effects & kMotion) != 0;
    s.highlight = (effects & kHighlight) != 0;
    s.grayscale = (effects & kGray) != 0;
    s.mirror = (effects & kMirror) != 0;
    s.colorCorrections = true;
    if ((effects & kBrightContrast) != 0) {
        s.brightness = 10;
        s.contrast = -20;
    }
    if ((effects & kBalance) != 0) {
        s.red = 140;
        s.blue = 100;
    }
    if ((effects & kHsl) != 0) {
        s.hue = 10;
        s.saturation = -30;
        s.luminance = 5;
    }
    return s;
}

// Bit k takes the k-th name, so 5 reads "zoom+motion".
std::string Describe(unsigned effects) {
    static const char* names[] = {"zoom",   "sharpen",         "motion",  "highlight", "gray",
                                  "mirror", "bright/contrast", "balance", "hsl"};
    std::string text;
    for (unsigned k = 0; k < kEffectCount; ++k) {
        if ((effects & (1u << k)) != 0) {
            text += std::string(text.empty() ? "" : "+") + names[k];
        }
    }
    return text.empty() ? "nothing" : text;
}

// Both detectors are given a clock that stands still, so the time between two calls cannot make
// their results differ.
std::uint32_t FixedTick() {
    return 1000;
}

// Runs the frames through both paths and compares every frame, and what was recorded.
// `handlerChanges`: the motion handlers turn mirror and gray around and ask for a level
// correction, as a handler that let events through could.
void Compare(const std::vector<Bitmap>& frames, unsigned effects, imaging::BandPool* bands,
             bool handlerChanges) {
    // Both paths go through this same lambda. The settings are built anew for each frame, so the
    // toggles start from the chosen effects every time and do not add up over the run.
    const auto afterMotion = [&](FrameSettings& s) {
        if (handlerChanges) {
            s.mirror = !s.mirror;
            s.grayscale = !s.grayscale;
            s.dobrightcont = true;
        }
        return true;
    };
    // A detector carries state from frame to frame, so each path needs its own; a shared one would
    // be fed every frame twice.
    imaging::TMotionDetect_bmp oldDetector(FixedTick);
    imaging::TMotionDetect_bmp newDetector(FixedTick);
    Bitmap scratch, work32;
    std::vector<Bitmap> oldRecorded, newRecorded;
    bool oldInit = true;
    bool newInit = true;
    FramePipeline pipeline(bands);
    FrameHooks hooks;
    hooks.motionInitialized = [&] { newInit = false; };
    hooks.afterMotionEvents = [&](FrameSettings& s) {
        const bool goOn = afterMotion(s);
        s.detector = &newDetector;
        return goOn;
    };
    bool changed = false;
    // Called from within Process, so the flag read after it belongs to the frame just done.
    hooks.record = [&](const Bitmap& f, bool c) {
        newRecorded.push_back(f);
        changed = c;
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Bitmap oldFrame = frames[i];
        Bitmap newFrame = frames[i];
        FrameSettings settings = SettingsFor(effects);
        // The old path takes the settings by value, so they are still untouched when the pipeline
        // gets them by reference below.
        OldProcessFrame(oldFrame, settings, scratch, work32, &oldDetector, afterMotion, oldRecorded,
                        oldInit);
        settings.detector = &newDetector;
        settings.motionNeedsInit = newInit;
        ASSERT_TRUE(pipeline.Process(newFrame, settings, hooks));
        ASSERT_TRUE(newFrame == oldFrame)
            << Describe(effects) << ", frame " << i << ", " << frames[i].Width() << " x "
            << frames[i].Height() << (bands != nullptr ? ", in bands" : "")
            << (handlerChanges ? ", handlers change the controls" : "");
        // A frame said to be unchanged is recorded as the camera's own picture: it must
        // be exactly the frame that came in.
        if (!changed) {
            ASSERT_TRUE(newFrame == frames[i]) << Describe(effects) << ", frame " << i
                                               << ": unchanged frame differs from the camera's";
        }
        // Nothing on, or motion detection without its highlight: the camera's picture.
        if ((effects & ~unsigned{kMotion}) == 0 && !handlerChanges) {
            EXPECT_FALSE(changed) << Describe(effects) << ", frame " << i;
        }
    }
    EXPECT_EQ(newRecorded.size(), oldRecorded.size());
    EXPECT_TRUE(newRecorded == oldRecorded) << Describe(effects);
}

TEST(FramePipeline, GivesTheBytesOfThePreviousPathForEveryCombinationOfEffects) {
    // Odd sizes: rows with padding, bands of unequal height, a centre that rounds.
    const std::vector<Bitmap> frames = CameraFrames(203, 151, 4);
    imaging::BandPool two(1);
    // Each combination runs without the pool and with it, 1024 runs of four frames, and the old
    // path is the yardstick both times.
    for (unsigned effects = 0; effects < (1u << kEffectCount); ++effects) {
        Compare(frames, effects, nullptr, false);
        Compare(frames, effects, &two, false);
        // A failed assertion in Compare only leaves Compare, so the loop has to stop itself or it
        // would go on through the remaining combinations.
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(FramePipeline, StepsAfterMotionSeeTheControlsAsTheHandlersLeftThem) {
    const std::vector<Bitmap> frames = CameraFrames(203, 151, 4);
    imaging::BandPool two(1);
    // Motion is in every set, since the handlers are called for nothing else. Where mirror was
    // chosen they turn it off, elsewhere on, from the second frame onwards.
    for (const unsigned effects :
         {unsigned{kMotion}, kMotion | kHighlight | kSharpen, kMotion | kMirror | kHsl | kZoom}) {
        Compare(frames, effects, &two, true);
    }
}

TEST(FramePipeline, CameraSizedFramesWithEveryEffectInBands) {
    const std::vector<Bitmap> frames = CameraFrames(1280, 720, 3);
    imaging::BandPool two(1);
    // All nine bits, 511. The sets below are this one, the same without zoom, and one without
    // motion, whose frames go straight to the balance and the mirror.
    const unsigned everything = (1u << kEffectCount) - 1;
    for (const unsigned effects : {everything, everything & ~unsigned{kZoom}, kMirror | kBalance}) {
        Compare(frames, effects, &two, false);
    }
}

TEST(FramePipeline, AFrameLeftAfterTheMotionHandlersIsNotRecorded) {
    const std::vector<Bitmap> frames = CameraFrames(64, 48, 2);
    imaging::TMotionDetect_bmp detector(FixedTick);
    FramePipeline pipeline;
    int recorded = 0;
    FrameHooks hooks;
    hooks.afterMotionEvents = [](FrameSettings&) { return false; };  // the window closes
    hooks.record = [&](const Bitmap&, bool) { ++recorded; };
    FrameSettings settings = SettingsFor(kMotion | kMirror);
    settings.detector = &detector;
    settings.motionNeedsInit = true;
    Bitmap first = frames[0];
    // Setting up the detector calls no handlers, so the hook that returns false is not reached and
    // this frame is recorded.
    ASSERT_TRUE(pipeline.Process(first, settings, hooks));  // the reference frame
    // Process clears the flag in the caller's settings; the same settings then make it compare the
    // second frame instead of starting over.
    EXPECT_FALSE(settings.motionNeedsInit);
    Bitmap second = frames[1];
    EXPECT_FALSE(pipeline.Process(second, settings, hooks));
    // The one recorded frame is the first; the second was left before the recording step.
    EXPECT_EQ(recorded, 1);
}

// The balance and HSL steps take everything they need as arguments: whatever the
// process-wide balance settings hold, the frame comes out the same and they stay as set.
TEST(FramePipeline, TheCorrectionsLeaveTheProcessWideBalanceSettingsAlone) {
    const std::vector<Bitmap> frames = CameraFrames(96, 64, 1);
    FramePipeline pipeline;
    const FrameSettings settings = SettingsFor(kBalance | kHsl);
    const auto processed = [&] {
        Bitmap frame = frames[0];
        // Process may change the settings it is given, so each run starts from a fresh copy.
        FrameSettings s = settings;
        EXPECT_TRUE(pipeline.Process(frame, s, FrameHooks{}));
        return frame;
    };
    imaging::BalanceBrightness = 128;
    imaging::BalanceContrast = 128;
    imaging::BalanceSaturation = 128;
    const Bitmap neutral = processed();
    // Values away from 128, so a step that still read them would give other bytes than the neutral
    // run.
    imaging::BalanceBrightness = 150;
    imaging::BalanceContrast = 90;
    imaging::BalanceSaturation = 40;
    const Bitmap skewed = processed();
    EXPECT_TRUE(skewed == neutral);
    EXPECT_EQ(imaging::BalanceBrightness.load(), 150);
    EXPECT_EQ(imaging::BalanceContrast.load(), 90);
    EXPECT_EQ(imaging::BalanceSaturation.load(), 40);
    // These outlive the test, so they are put back for whatever runs after it in the same process.
    imaging::BalanceBrightness = 128;
    imaging::BalanceContrast = 128;
    imaging::BalanceSaturation = 128;
}

}  // namespace
}  // namespace tl::camera
