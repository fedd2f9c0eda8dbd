#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "common/bitmap.h"

// The colour corrections of the frame pipeline: levels (brightness and contrast), colour
// balance and hue/saturation/luminance, all on the 32-bit working picture (Bgra32).
namespace tl::imaging {

// Entry i is the new level of input level i.
using TLUT8 = std::array<std::uint8_t, 256>;

struct LevelsParams {
    int Brightness = 0;  // percent, -100..100
    int Contrast = 0;    // percent, -100..100
    int Gamma = 0;       // hundredths of a decade; 0 = none
    int InLow = 0;       // levels 0..255
    int InMid = 127;
    int InHigh = 255;
    int OutLow = 0;
    int OutHigh = 255;
};

void BuildLevelsLUT(const LevelsParams& Params, TLUT8& Table);

// Replaces blue, green and red of every pixel of Src by Table[value] and writes alpha 255
// into Dst, which takes Src's size. Dst and Src may be the same picture. Throws tl::Error
// "Destination is nil" / "The source is nil" for a missing picture.
void ApplyLUT(Bitmap* Dst, const Bitmap* Src, const TLUT8& Table);

// Settings of the colour balance, neutral at 128. Only the GUI thread uses them; they are
// atomics so that a stray reader elsewhere is merely stale, never a data race.
extern std::atomic<int> BalanceBrightness;
extern std::atomic<int> BalanceContrast;
extern std::atomic<int> BalanceSaturation;

// Table[i] = clamp(Round(BalanceBrightness + ((i * Setting / 128 - 128) * F + 128) - 128))
// with F = 2 ^ ((BalanceContrast - 128) / 128): with neutral settings the channel is
// scaled by Setting / 128.
void BuildBalanceLUT(TLUT8& Table, int Setting);
// The same table with the balance's brightness and contrast given rather than read from
// the settings above: the frame pipeline passes its own (neutral) values and leaves the
// process-wide settings alone.
void BuildBalanceLUT(TLUT8& Table, int Setting, int Brightness, int Contrast);

// Maps each pixel's red, green and blue through the three tables, alpha 255. With
// BalanceSaturation away from 128 the mapped colour's distance from its own gray level
// is then scaled by BalanceSaturation / 128.
void ApplyBalanceLUTs(Bitmap* Dst, const Bitmap* Src, const TLUT8& RedTable,
                      const TLUT8& GreenTable, const TLUT8& BlueTable);

// Shifts hue (modulo 256), changes saturation (Sat > 0 adds, Sat <= 0 scales by
// 1 + Sat / 255) and lightness (adds) of every pixel, alpha 255.
void AdjustHSL(Bitmap* Dst, const Bitmap* Src, int Hue, int Sat, int Lum);

// The three corrections on the rows first .. last-1 of a 32-bit picture, in place: the
// frame pipeline works bands of one picture on several threads at once. Each gives the
// bytes that ApplyLUT, ApplyBalanceLUTs (with BalanceSaturation = `saturation`) and
// AdjustHSL give for those rows.
void ApplyLUTRows(const ImageView& Bmp, const TLUT8& Table, int first, int last);
void ApplyBalanceLUTsRows(const ImageView& Bmp, const TLUT8& RedTable, const TLUT8& GreenTable,
                          const TLUT8& BlueTable, int saturation, int first, int last);
void AdjustHSLRows(const ImageView& Bmp, int Hue, int Sat, int Lum, int first, int last);

struct HSLColor {
    std::uint8_t H = 0, S = 0, L = 0;
    friend bool operator==(const HSLColor&, const HSLColor&) = default;
};
struct RGBColor {
    std::uint8_t R = 0, G = 0, B = 0;
    friend bool operator==(const RGBColor&, const RGBColor&) = default;
};

// The integer conversions AdjustHSL is built on; each channel 0..255. The round trip is
// not exact (pure red comes back as 253, 1, 1).
HSLColor RGBToHSL(RGBColor c);
RGBColor HSLToRGB(HSLColor c);

}  // namespace tl::imaging
