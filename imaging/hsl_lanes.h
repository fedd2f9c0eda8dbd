#pragma once

#include <cstddef>
#include <cstdint>

// The stages of AdjustHSL's vector path one at a time, for the tests that compare each
// with the plain conversions over all of its inputs: RGB to HSL, the three adjustments,
// HSL to RGB. Each runs the path of the active SIMD level (the plain conversions at
// none) on planes of values 0..255 held in 16 bits; `count` is a multiple of kBlock.
namespace tl::imaging::hsl_lanes {

inline constexpr std::size_t kBlock = 32;

// RGBToHSL of every (r, g, b).
void ToHSLPlanes(const std::uint16_t* r, const std::uint16_t* g, const std::uint16_t* b,
                 std::uint16_t* h, std::uint16_t* s, std::uint16_t* l, std::size_t count);
// AdjustHSL's changes of hue, saturation and lightness, in place.
void AdjustPlanes(std::uint16_t* h, std::uint16_t* s, std::uint16_t* l, std::size_t count, int hue,
                  int sat, int lum);
// HSLToRGB of every (h, s, l).
void ToRGBPlanes(const std::uint16_t* h, const std::uint16_t* s, const std::uint16_t* l,
                 std::uint16_t* r, std::uint16_t* g, std::uint16_t* b, std::size_t count);

}  // namespace tl::imaging::hsl_lanes
