#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/bitmap.h"
#include "common/tick.h"

// Frame-differencing motion detector: counts the pixels whose colour changed by at least
// `sensivity` since the previous frame, declares motion when the count reaches
// `tolerance`, holds a motion period for at least `detectionSecs` seconds and keeps a
// per-pixel motion mask that it can paint into a frame. Used by the GUI thread only.
namespace tl::imaging {

class BandPool;

enum class TShowMask { smNone, smFullMask, smMotion, smMotionNew };

class TMotionDetect;
using TNotifyEvent = std::function<void(TMotionDetect* Sender)>;

class TMotionDetect {
  public:
    // The tick source gives the millisecond clock that times motion periods; tests pass
    // a fake one.
    explicit TMotionDetect(TickSource tick = TickCount);
    virtual ~TMotionDetect() { *alive_ = false; }
    TMotionDetect(const TMotionDetect&) = delete;
    TMotionDetect& operator=(const TMotionDetect&) = delete;

    // Back to quiet without raising onMotionEnd; the counters of the last frame are 0.
    void reset();
    // Starts a fresh motion period (raising onMotionBegin again) unless initialising.
    void ForceDetect();
    // Resets and makes both buffers for a w x h frame, filled with zeros. A buffer that
    // cannot be allocated stays empty and the detector then refuses frames.
    virtual void setSize(std::uint16_t w, std::uint16_t h);

    std::uint8_t detectionSecs() const { return fDetectionSecs; }
    void setDetectionSecs(int secs);  // clamped to 1..5
    bool detectLightness() const { return fDetectLightness; }
    void setDetectLightness(bool on) { fDetectLightness = on; }
    std::uint8_t sensivity() const { return fSensivity; }
    void setSensivity(int value);  // clamped to 1..255
    TShowMask showMask() const { return fShowMask; }
    void setShowMask(TShowMask mode) { fShowMask = mode; }
    PixelFormat pixelFormat() const { return fPixelFormat; }
    // Gray8, Rgb16, Bgr24 and Bgra32 are kept, anything else becomes Bgr24; the buffers
    // are then remade for the current size.
    void setPixelFormat(PixelFormat format);
    std::uint32_t tolerance() const { return fTolerance; }
    void setTolerance(std::int64_t value);  // clamped to 10..2147483647
    std::uint16_t width() const { return fWidth; }
    std::uint16_t height() const { return fHeight; }

    TNotifyEvent onMotionBegin;
    TNotifyEvent onMotionEnd;

    // State of the last frame, read by the owner.
    bool hasMotion = false;      // a motion period is in progress
    std::uint8_t maxDiff = 0;    // largest per-pixel change
    std::uint32_t value = 0;     // changed-pixel count
    std::uint8_t lightness = 0;  // mean byte value (0 when lightness detection is off)

    // Rows of a frame are compared in bands on the pool's threads (null: on the caller);
    // the result is the same. The pool must outlive its use here.
    void setBandPool(BandPool* pool) { bands_ = pool; }

    // The per-pixel mask, fWidth x fHeight bytes, top row first (empty if not allocated).
    const std::vector<std::uint8_t>& motionMask() const { return pMotionMask; }

  protected:
    virtual void DoMotionBegin();
    virtual void DoMotionEnd();
    // Compares count pixels of a new row with the stored frame at lastCursor, stores
    // them, and writes their mask bytes at maskCursor when it is not null. Both cursors
    // move on past the row.
    virtual void CompareRow(const std::uint8_t* row, int count, std::uint8_t*& lastCursor,
                            std::uint8_t*& maskCursor);

    std::uint8_t res = 3;  // bytes per pixel of fPixelFormat
    // The tick at which the current motion period began and the one before which it may
    // not end. Both are compared as differences modulo 2^32, so that a period that spans
    // the wrap of the 32-bit millisecond counter still ends.
    std::uint32_t beginTick = 0;
    std::uint32_t endTick = 0;
    // Sum of the bytes of the current frame for `lightness`. 64 bits wide so that large
    // 32-bit frames (over 4.2 million pixels) still give the right mean.
    std::uint64_t lh = 0;
    std::uint32_t vl = 0;  // changed pixels of the current frame
    bool init = false;     // true while initialize feeds the reference frame
    std::uint8_t fDetectionSecs = 3;
    std::vector<std::uint8_t> pLastFrame;   // fWidth x fHeight x res bytes, rows packed
    std::vector<std::uint8_t> pMotionMask;  // one byte per pixel
    std::uint16_t fWidth = 0;
    std::uint16_t fHeight = 0;
    std::uint32_t fTolerance = 1000;
    std::uint8_t fSensivity = 32;
    TShowMask fShowMask = TShowMask::smMotion;
    bool fDetectLightness = true;
    PixelFormat fPixelFormat = PixelFormat::Bgr24;
    TickSource tick_;
    BandPool* bands_ = nullptr;
    // False once the detector is destroyed. Event handlers run the owner's code (beeps,
    // snapshots, recordings, nested event processing) and may destroy the detector in the
    // middle of feedFrame or initialize; those hold a copy of this token and return at
    // once, without touching the object, when it has gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

using TMotionEventBmp = std::function<void(Bitmap& bmp)>;

// Feeds the detector from bitmaps and paints its mask into them.
class TMotionDetect_bmp : public TMotionDetect {
  public:
    using TMotionDetect::TMotionDetect;

    // Stores bmp as the reference frame without raising events, then resets.
    void initialize(Bitmap& bmp);
    // Compares bmp with the stored frame and stores it. A frame of another size first
    // remakes the buffers (so it is compared with zeros). False, with nothing changed
    // further, when bmp has another pixel format, is smaller than 2 x 2, is larger than
    // 65535 in either direction or the buffers could not be allocated.
    virtual bool feedFrame(Bitmap& bmp);
    // Gives bmp the detector's format and size and paints the mask into 24-bit and
    // 32-bit pictures: red for changes above the sensitivity, and in smFullMask green for
    // the rest. With rePaint the stored frame is copied into bmp first. False when there
    // is no stored frame.
    virtual bool getImage(Bitmap& bmp, bool rePaint);

    TMotionEventBmp onFeedFrame;
    TMotionEventBmp onGetImage;
};

}  // namespace tl::imaging
