/*
 * Compares each incoming picture byte by byte with the one before it and turns the number of
 * changed pixels into the begin and end of a motion period. feedFrame passes the rows to the
 * baseline or AVX2 comparison, which in one pass counts changes, fills the optional mask and
 * stores the row as the reference for the next frame. Its totals then decide whether DoMotionBegin
 * or DoMotionEnd runs. getImage later copies the stored frame back out and paints the mask over
 * it. The buffers depend on size and pixel format, so a change of either clears them and the
 * results. Event handlers may destroy the detector, so code that goes on after one first checks a
 * shared alive flag.
 */
#include "imaging/motion_detect.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "imaging/band_pool.h"
#include "imaging/simd_level.h"

namespace tl::imaging {

namespace {

// None goes with a null mask pointer, which is then not dereferenced. Plain stores each pixel's
// difference, and New also reads what the previous frame left in the mask.
enum class MaskKind { None, Plain, New };

// Totals of one row, returned by value so that several threads can compare rows without sharing
// counters.
struct RowTotals {
    std::uint32_t changed = 0;
    std::uint32_t byteSum = 0;  // one row holds at most 65535 * 4 * 255 < 2^32
    std::uint8_t maxDiff = 0;
};

// The comparison of one row for a fixed pixel size and mask kind. Kept free of branches
// so that the compiler widens it to vectors; it is instantiated once for the baseline
// and once inside an AVX2 function (CompareBaseline and CompareAvx2).
template <int Res, MaskKind Mask>
inline __attribute__((always_inline)) RowTotals CompareRun(const std::uint8_t* __restrict row,
                                                           int count, std::uint8_t* __restrict last,
                                                           std::uint8_t* __restrict mask,
                                                           std::uint8_t sensivity) {
    std::uint32_t changed = 0, sum = 0;
    std::uint8_t maxDiff = 0;
    for (int x = 0; x < count; ++x) {
        std::uint8_t d = 0;
        for (int k = 0; k < Res; ++k) {
            const std::uint8_t now = row[x * Res + k];
            const std::uint8_t before = last[x * Res + k];
            const auto diff = static_cast<std::uint8_t>(now > before ? now - before : before - now);
            // The pixel's difference is the largest over its bytes, not their sum. This includes
            // the fourth byte of 32-bit pixels, and 16-bit pixels are compared as two plain bytes
            // rather than as colour channels.
            d = std::max(d, diff);
            // The reference is overwritten during the comparison, so feeding the same picture
            // twice gives differences of 0 the second time.
            last[x * Res + k] = now;
            sum += now;
        }
        maxDiff = std::max(maxDiff, d);
        // With a sensitivity of 20, a difference of 20 counts and 19 does not.
        changed += d >= sensivity ? 1u : 0u;
        if constexpr (Mask == MaskKind::Plain) {
            mask[x] = d;
        } else if constexpr (Mask == MaskKind::New) {
            // A pixel that keeps changing is shown only on the first frame of the change.
            mask[x] = d >= sensivity && mask[x] >= sensivity ? 0 : d;
        }
    }
    return {changed, sum, maxDiff};
}

template <MaskKind Mask>
inline __attribute__((always_inline)) RowTotals CompareForRes(int res, const std::uint8_t* row,
                                                              int count, std::uint8_t* last,
                                                              std::uint8_t* mask,
                                                              std::uint8_t sensivity) {
    // Turns the run-time pixel size into a template constant, so the inner loop over a pixel's
    // bytes has a fixed length. Any size other than 1 to 3 is treated as 4.
    switch (res) {
        case 1:
            return CompareRun<1, Mask>(row, count, last, mask, sensivity);
        case 2:
            return CompareRun<2, Mask>(row, count, last, mask, sensivity);
        case 3:
            return CompareRun<3, Mask>(row, count, last, mask, sensivity);
        default:
            return CompareRun<4, Mask>(row, count, last, mask, sensivity);
    }
}

// Forced inlining matters here: the body is compiled with the instruction set of the function it
// ends up in, which is what makes CompareBaseline and CompareAvx2 differ for the same source.
inline __attribute__((always_inline)) RowTotals CompareAny(int res, MaskKind kind,
                                                           const std::uint8_t* row, int count,
                                                           std::uint8_t* last, std::uint8_t* mask,
                                                           std::uint8_t sensivity) {
    switch (kind) {
        case MaskKind::None:
            return CompareForRes<MaskKind::None>(res, row, count, last, mask, sensivity);
        case MaskKind::Plain:
            return CompareForRes<MaskKind::Plain>(res, row, count, last, mask, sensivity);
        default:
            return CompareForRes<MaskKind::New>(res, row, count, last, mask, sensivity);
    }
}

RowTotals CompareBaseline(int res, MaskKind kind, const std::uint8_t* row, int count,
                          std::uint8_t* last, std::uint8_t* mask, std::uint8_t sensivity) {
    return CompareAny(res, kind, row, count, last, mask, sensivity);
}

// Allows AVX2 instructions in single functions while the rest of the file keeps the baseline
// target. Such functions may run only after UseAvx2() has said yes.
#define TL_AVX2 __attribute__((target("avx2")))

// Byte k of a 16-byte shuffle result takes byte 3 k + channel - 16 part of that part of
// a 48-byte run of 24-bit pixels, or 0 when it lies in another part.
TL_AVX2 inline __m256i ChannelShuffle(int channel, int part) {
    alignas(16) std::int8_t m[16];
    for (int k = 0; k < 16; ++k) {
        // For channel 0, part 0 supplies results 0 to 5 (bytes 0, 3, .. 15), part 1 results 6 to
        // 10 (from its byte 2 on) and part 2 results 11 to 15 (from its byte 1 on).
        const int from = 3 * k + channel - 16 * part;
        // An index of -1 has its top bit set, which makes the byte shuffle write 0. The results of
        // the three parts can therefore simply be ORed together.
        m[k] = static_cast<std::int8_t>(from >= 0 && from < 16 ? from : -1);
    }
    // The AVX2 byte shuffle works within each 128-bit lane, so both lanes need the same pattern.
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m)));
}

// 24-bit rows, 32 pixels (96 bytes) at a time: byte differences for the whole run, then
// the largest difference of each pixel's three bytes after sorting the bytes by channel
// with shuffles. The two 128-bit lanes each take one run of 16 pixels.
template <MaskKind Mask>
TL_AVX2 RowTotals Compare24Avx2(const std::uint8_t* row, int count, std::uint8_t* last,
                                std::uint8_t* mask, std::uint8_t sensivity) {
    __m256i shuffles[3][3];
    for (int c = 0; c < 3; ++c) {
        for (int part = 0; part < 3; ++part) {
            shuffles[c][part] = ChannelShuffle(c, part);
        }
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i sens = _mm256_set1_epi8(static_cast<char>(sensivity));
    __m256i sums = zero;
    __m256i maxima = zero;
    std::uint32_t changed = 0;
    int x = 0;
    for (; x + 32 <= count; x += 32) {
        const std::uint8_t* now = row + 3 * x;
        std::uint8_t* before = last + 3 * x;
        __m256i diff[3];
        for (int k = 0; k < 3; ++k) {
            const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(now + 32 * k));
            const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(before + 32 * k));
            // Saturating subtraction gives 0 in the direction that would go negative, so the OR is
            // the absolute difference: 10 and 14 give 0 | 4 = 4.
            diff[k] = _mm256_or_si256(_mm256_subs_epu8(n, o), _mm256_subs_epu8(o, n));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(before + 32 * k), n);
            // Against zero, the sum of absolute differences adds up each group of eight bytes into
            // a 64-bit lane, which leaves ample room for a whole row.
            sums = _mm256_add_epi64(sums, _mm256_sad_epu8(n, zero));
        }
        // Lane 0 gets bytes 0-47 (pixels 0-15), lane 1 bytes 48-95 (pixels 16-31).
        const __m256i parts[3] = {_mm256_permute2x128_si256(diff[0], diff[1], 0x30),
                                  _mm256_permute2x128_si256(diff[0], diff[2], 0x21),
                                  _mm256_permute2x128_si256(diff[1], diff[2], 0x30)};
        // Each element of parts holds the same third of both 48-byte runs; parts[1], for example,
        // has bytes 16-31 and 64-79.
        __m256i d = zero;
        for (int c = 0; c < 3; ++c) {
            const __m256i channel =
                _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(parts[0], shuffles[c][0]),
                                                _mm256_shuffle_epi8(parts[1], shuffles[c][1])),
                                _mm256_shuffle_epi8(parts[2], shuffles[c][2]));
            // Byte k of channel belongs to pixel k of the 32, in order across both lanes, so the
            // finished d can be stored in the mask without another permutation.
            d = _mm256_max_epu8(d, channel);
        }
        maxima = _mm256_max_epu8(maxima, d);
        // AVX2 has no unsigned byte comparison for "greater or equal", so it is expressed as
        // max(d, sens) == d.
        const __m256i counted = _mm256_cmpeq_epi8(_mm256_max_epu8(d, sens), d);  // d >= sens
        changed += static_cast<std::uint32_t>(
            __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(counted))));
        if constexpr (Mask == MaskKind::Plain) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(mask + x), d);
        } else if constexpr (Mask == MaskKind::New) {
            // The old mask must be loaded before the store below replaces it.
            const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + x));
            const __m256i again =
                _mm256_and_si256(counted, _mm256_cmpeq_epi8(_mm256_max_epu8(prev, sens), prev));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(mask + x),
                                _mm256_andnot_si256(again, d));
        }
    }
    // The remaining 0 to 31 pixels go through the plain loop, which applies the same rules.
    // Without a mask the pointer is null and is passed on without an offset.
    RowTotals t = CompareRun<3, Mask>(row + 3 * x, count - x, last + 3 * x,
                                      Mask == MaskKind::None ? mask : mask + x, sensivity);
    alignas(32) std::uint8_t m[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(m), maxima);
    alignas(32) std::uint64_t s[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(s), sums);
    t.changed += changed;
    // The narrowing loses nothing: 65535 pixels of three bytes add up to at most 50,134,275.
    t.byteSum += static_cast<std::uint32_t>(s[0] + s[1] + s[2] + s[3]);
    t.maxDiff = std::max(t.maxDiff, *std::max_element(m, m + 32));
    return t;
}

// Pixels of 3 bytes take the hand-written path; the other sizes use the shared loop, compiled here
// for AVX2. Both give the same totals and mask as CompareBaseline.
__attribute__((target("avx2"))) RowTotals CompareAvx2(int res, MaskKind kind,
                                                      const std::uint8_t* row, int count,
                                                      std::uint8_t* last, std::uint8_t* mask,
                                                      std::uint8_t sensivity) {
    if (res == 3) {
        switch (kind) {
            case MaskKind::None:
                return Compare24Avx2<MaskKind::None>(row, count, last, mask, sensivity);
            case MaskKind::Plain:
                return Compare24Avx2<MaskKind::Plain>(row, count, last, mask, sensivity);
            case MaskKind::New:
                return Compare24Avx2<MaskKind::New>(row, count, last, mask, sensivity);
        }
    }
    return CompareAny(res, kind, row, count, last, mask, sensivity);
}

// Paints one row in blue, green, red byte order and leaves a fourth byte alone. With a sensitivity
// of 20, a mask value of 50 turns red 230 into 255 (280 capped) and clears green and blue. Under
// FullMask a value of 10 turns green 100 into 110 and clears the other two; without it such a
// pixel keeps its colours.
template <int Res, bool FullMask>
inline __attribute__((always_inline)) void PaintRun(std::uint8_t* __restrict p,
                                                    const std::uint8_t* __restrict mask, int count,
                                                    std::uint8_t sensivity) {
    for (int x = 0; x < count; ++x, p += Res) {
        const int m = mask[x];
        const bool red = m > sensivity;
        if (red || FullMask) {
            const int r = p[2], g = p[1];
            p[2] = static_cast<std::uint8_t>(red ? std::min(r + m, 255) : 0);
            p[1] = static_cast<std::uint8_t>(red ? 0 : std::min(g + m, 255));
            p[0] = 0;
        }
    }
}

// Every size other than 3 is painted as 4 bytes, so callers must keep 1- and 2-byte pixels away;
// getImage does so with its res >= 3 test.
inline __attribute__((always_inline)) void PaintAny(int res, bool fullMask, std::uint8_t* p,
                                                    const std::uint8_t* mask, int count,
                                                    std::uint8_t sensivity) {
    if (res == 3) {
        fullMask ? PaintRun<3, true>(p, mask, count, sensivity)
                 : PaintRun<3, false>(p, mask, count, sensivity);
    } else {
        fullMask ? PaintRun<4, true>(p, mask, count, sensivity)
                 : PaintRun<4, false>(p, mask, count, sensivity);
    }
}

void PaintBaseline(int res, bool fullMask, std::uint8_t* p, const std::uint8_t* mask, int count,
                   std::uint8_t sensivity) {
    PaintAny(res, fullMask, p, mask, count, sensivity);
}

// Most of a frame is still, so the mask is scanned 32 pixels at a time and only runs
// that hold a pixel to paint red are painted (every run in smFullMask).
__attribute__((target("avx2"))) void PaintAvx2(int res, bool fullMask, std::uint8_t* p,
                                               const std::uint8_t* mask, int count,
                                               std::uint8_t sensivity) {
    const __m256i sens = _mm256_set1_epi8(static_cast<char>(sensivity));
    int x = 0;
    // For the full mask x stays 0, and the call after the loop paints the whole row.
    if (!fullMask) {
        for (; x + 32 <= count; x += 32) {
            const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + x));
            // This is the exact opposite of PaintRun's test for red, so a skipped run holds no
            // pixel that PaintRun would have changed.
            const __m256i quiet = _mm256_cmpeq_epi8(_mm256_max_epu8(m, sens), sens);  // m <= sens
            if (_mm256_movemask_epi8(quiet) != -1) {
                PaintAny(res, false, p + res * x, mask + x, 32, sensivity);
            }
        }
    }
    PaintAny(res, fullMask, p + res * x, mask + x, count - x, sensivity);
}

// Returns 0 for a format outside the four listed, which setPixelFormat takes as the sign to fall
// back to Bgr24.
int BytesOf(PixelFormat f) {
    switch (f) {
        case PixelFormat::Gray8:
        case PixelFormat::Rgb16:
        case PixelFormat::Bgr24:
        case PixelFormat::Bgra32:
            return BytesPerPixel(f);
    }
    return 0;
}

}  // namespace

TMotionDetect::TMotionDetect(TickSource tick) : tick_(std::move(tick)) {}

// Clears the results but keeps buffers and settings. A running period is dropped without
// onMotionEnd being called.
void TMotionDetect::reset() {
    hasMotion = false;
    value = 0;
    lightness = 0;
    maxDiff = 0;
}

// DoMotionBegin ignores a period that is already running, so the flag is cleared first. The period
// then starts afresh and onMotionBegin fires again, with no end event in between.
void TMotionDetect::ForceDetect() {
    hasMotion = false;
    DoMotionBegin();
}

// Both buffers come back filled with zeros, even if the size is unchanged. The next frame is thus
// compared with an all-zero picture and can count as motion nearly everywhere, unless it goes
// through initialize.
void TMotionDetect::setSize(std::uint16_t w, std::uint16_t h) {
    reset();
    fWidth = w;
    fHeight = h;
    const std::size_t pixels = std::size_t{w} * h;
    // A buffer that cannot be had is left empty; feedFrame and getImage then refuse.
    auto remake = [](std::vector<std::uint8_t>& buffer, std::size_t bytes) {
        // Releases the old memory before asking for the new, so that both are not held at once.
        std::vector<std::uint8_t>().swap(buffer);
        try {
            buffer.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
            std::vector<std::uint8_t>().swap(buffer);
        }
    };
    remake(pMotionMask, pixels);
    remake(pLastFrame, pixels * res);
}

void TMotionDetect::setDetectionSecs(int secs) {
    fDetectionSecs = static_cast<std::uint8_t>(std::clamp(secs, 1, 5));
}

// The lower limit of 1 keeps an unchanged pixel, whose difference is 0, from passing the >= test
// of the comparison.
void TMotionDetect::setSensivity(int value_) {
    fSensivity = static_cast<std::uint8_t>(std::clamp(value_, 1, 255));
}

// The clamp is done in 64 bits before narrowing, so 5,000,000,000 becomes 2147483647 instead of
// wrapping. The minimum of 10 also means that a frame without changes cannot start a period.
void TMotionDetect::setTolerance(std::int64_t value_) {
    fTolerance = static_cast<std::uint32_t>(std::clamp<std::int64_t>(value_, 10, 2147483647));
}

void TMotionDetect::setPixelFormat(PixelFormat format) {
    const int bytes = BytesOf(format);
    fPixelFormat = bytes == 0 ? PixelFormat::Bgr24 : format;
    // res must be updated before setSize, which multiplies by it to size the frame buffer.
    res = static_cast<std::uint8_t>(BytesPerPixel(fPixelFormat));
    setSize(fWidth, fHeight);
}

// The state is complete before the handler runs, so the handler sees a running period and a nested
// call returns at once. No member is touched after the handler, since the object may be gone.
void TMotionDetect::DoMotionBegin() {
    if (hasMotion || init) {
        return;
    }
    hasMotion = true;
    beginTick = tick_();
    endTick = beginTick + std::uint32_t{fDetectionSecs} * 1000u;
    if (onMotionBegin) {
        const TNotifyEvent handler = onMotionBegin;  // outlives the detector if need be
        handler(this);
    }
}

void TMotionDetect::DoMotionEnd() {
    if (!hasMotion) {
        return;
    }
    hasMotion = false;
    if (onMotionEnd) {
        const TNotifyEvent handler = onMotionEnd;
        handler(this);
    }
}

// Adds one row to vl, lh and maxDiff, which the caller must have zeroed, and moves both cursors to
// the next row. Rows therefore have to come in order from the top.
void TMotionDetect::CompareRow(const std::uint8_t* row, int count, std::uint8_t*& lastCursor,
                               std::uint8_t*& maskCursor) {
    const MaskKind kind = maskCursor == nullptr                 ? MaskKind::None
                          : fShowMask == TShowMask::smMotionNew ? MaskKind::New
                                                                : MaskKind::Plain;
    const RowTotals t =
        UseAvx2() ? CompareAvx2(res, kind, row, count, lastCursor, maskCursor, fSensivity)
                  : CompareBaseline(res, kind, row, count, lastCursor, maskCursor, fSensivity);
    vl += t.changed;
    if (fDetectLightness) {
        lh += t.byteSum;
    }
    maxDiff = std::max(maxDiff, t.maxDiff);
    // The stored frame has no padding between rows, so the step is exactly the pixel bytes.
    lastCursor += static_cast<std::ptrdiff_t>(count) * res;
    if (maskCursor != nullptr) {
        maskCursor += count;
    }
}

// Takes a picture as the reference without starting a period: init blocks DoMotionBegin, and the
// closing reset discards the figures. onFeedFrame still fires, so the detector may be gone when
// feedFrame returns.
void TMotionDetect_bmp::initialize(Bitmap& bmp) {
    const std::shared_ptr<bool> alive = alive_;
    init = true;
    feedFrame(bmp);
    if (!*alive) {
        return;
    }
    init = false;
    reset();
}

// Returns false if the frame was refused and true once it has been compared, even if a handler
// destroyed the detector afterwards.
bool TMotionDetect_bmp::feedFrame(Bitmap& bmp) {
    // This local copy keeps the flag itself readable after the detector's own members are gone.
    const std::shared_ptr<bool> alive = alive_;
    const int w = bmp.Width(), h = bmp.Height();
    // The buffers are sized by 16-bit width and height; a larger frame would not fit them.
    if (w > 65535 || h > 65535) {
        return false;
    }
    if (w != fWidth || h != fHeight) {
        setSize(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
    }
    // Tested after the resize, because that is where the buffer may turn out empty. Passing this
    // test also guarantees that the lightness division below has a divisor above 0.
    if (bmp.Format() != fPixelFormat || w < 2 || h < 2 || pLastFrame.empty()) {
        return false;
    }
    // A missing mask buffer merely turns the mask off; detection goes on without it.
    std::uint8_t* mask =
        fShowMask != TShowMask::smNone && !pMotionMask.empty() ? pMotionMask.data() : nullptr;
    std::uint8_t* last = pLastFrame.data();
    maxDiff = 0;
    vl = 0;
    lh = 0;
    if (bands_ != nullptr && bands_->Bands() > 1) {
        // Rows are compared independently and the totals are sums and a maximum, so
        // bands give the same figures and mask as one pass. Each band adds its totals
        // once it is done.
        const MaskKind kind = mask == nullptr                       ? MaskKind::None
                              : fShowMask == TShowMask::smMotionNew ? MaskKind::New
                                                                    : MaskKind::Plain;
        const bool avx2 = UseAvx2();
        std::mutex totalsMutex;  // protects vl, lh and maxDiff while the bands run
        bands_->Run(h, [&](int first, int end) {
            // Each band works out its own start, leaving last and mask unchanged for the others.
            // With a width of 640 and 3 bytes per pixel, row 100 starts at byte 192,000 of the
            // frame and 64,000 of the mask.
            std::uint8_t* lastCursor = last + static_cast<std::ptrdiff_t>(first) * w * res;
            std::uint8_t* maskCursor =
                mask == nullptr ? nullptr : mask + static_cast<std::ptrdiff_t>(first) * w;
            std::uint32_t changed = 0;
            // 64 bits are needed because 65 full-width rows of white 32-bit pixels already exceed
            // 2^32. The count above fits in 32 bits, as 65535 * 65535 is below that limit.
            std::uint64_t byteSum = 0;
            std::uint8_t most = 0;
            for (int y = first; y < end; ++y) {
                const RowTotals t = avx2 ? CompareAvx2(res, kind, bmp.ScanLine(y), w, lastCursor,
                                                       maskCursor, fSensivity)
                                         : CompareBaseline(res, kind, bmp.ScanLine(y), w,
                                                           lastCursor, maskCursor, fSensivity);
                changed += t.changed;
                byteSum += t.byteSum;
                most = std::max(most, t.maxDiff);
                lastCursor += static_cast<std::ptrdiff_t>(w) * res;
                if (maskCursor != nullptr) {
                    maskCursor += w;
                }
            }
            // The lock is taken once per band, after its rows are finished, so the comparison
            // itself runs without waiting.
            std::lock_guard lock(totalsMutex);
            vl += changed;
            if (fDetectLightness) {
                lh += byteSum;
            }
            maxDiff = std::max(maxDiff, most);
        });
    } else {
        for (int y = 0; y < h; ++y) {
            CompareRow(bmp.ScanLine(y), w, last, mask);
        }
    }
    value = vl;
    // The average over all bytes of the frame, a fourth byte included: 30,000 bytes of 128 sum to
    // 3,840,000 and give 128. With fDetectLightness off, lh stays 0 and so does the result.
    lightness = static_cast<std::uint8_t>(lh / (std::uint64_t{pLastFrame.size()}));
    // Further busy frames do not move endTick, but they do keep the period open, because ending it
    // takes a frame below the tolerance.
    if (!hasMotion && value >= fTolerance) {
        DoMotionBegin();
        if (!*alive) {
            return true;
        }
    }
    // The period ends on the first quiet frame after endTick; ticks are compared as
    // distances from the period's start, which survives the counter's wrap.
    if (hasMotion && value < fTolerance &&
        TicksSince(beginTick, tick_()) > TicksSince(beginTick, endTick)) {
        // For a period of 2 seconds begun at tick 1000, a quiet frame at 3000 does not end it,
        // since 2000 is not greater than 2000; one at 3001 does.
        DoMotionEnd();
        if (!*alive) {
            return true;
        }
    }
    if (onFeedFrame) {
        const TMotionEventBmp handler = onFeedFrame;
        handler(bmp);
    }
    return true;
}

// With rePaint false the stored frame is not copied, and the mask is painted over whatever bmp
// holds after SetSize.
bool TMotionDetect_bmp::getImage(Bitmap& bmp, bool rePaint) {
    if (fWidth < 2 || fHeight < 2 || pLastFrame.empty()) {
        return false;
    }
    bmp.SetSize(fWidth, fHeight, fPixelFormat);
    const std::size_t rowBytes = std::size_t{fWidth} * res;
    if (rePaint) {
        for (int y = 0; y < fHeight; ++y) {
            // Copied row by row because the stored rows are packed, while the bitmap's row
            // addresses come from ScanLine.
            std::memcpy(bmp.ScanLine(y), pLastFrame.data() + rowBytes * y, rowBytes);
        }
    }
    // Painting needs separate blue, green and red bytes, so 8- and 16-bit pictures are returned
    // without the mask.
    if (fShowMask != TShowMask::smNone && !pMotionMask.empty() && res >= 3) {
        const bool full = fShowMask == TShowMask::smFullMask;
        for (int y = 0; y < fHeight; ++y) {
            const std::uint8_t* mask = pMotionMask.data() + std::size_t{fWidth} * y;
            if (UseAvx2()) {
                PaintAvx2(res, full, bmp.ScanLine(y), mask, fWidth, fSensivity);
            } else {
                PaintBaseline(res, full, bmp.ScanLine(y), mask, fWidth, fSensivity);
            }
        }
    }
    if (onGetImage) {
        // The handler is called through a local copy and nothing of the detector is used
        // afterwards, so it may replace onGetImage or destroy the detector.
        const TMotionEventBmp handler = onGetImage;
        handler(bmp);
    }
    return true;
}

}  // namespace tl::imaging
