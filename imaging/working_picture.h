#pragma once

#include <array>
#include <cstdint>

#include "common/bitmap.h"

// The 32-bit working picture of the frame pipeline: the colour corrections work on
// blue, green, red, alpha pixels, so every frame that is corrected or mirrored goes from
// 24 to 32 bits and back.
namespace tl::imaging {

// The working picture (Bgra32, alpha 255) of a Bgr24 frame, resized as needed.
void CopyTo32(const ImageView& frame, Bitmap& work32);

// Writes the working picture back into the Bgr24 frame, plain or as its horizontal
// mirror image. The mirror takes source columns width-1 down to 1 spread over the full
// width (the leftmost source column is not shown), which is how a stretch copy with a
// reversed source rectangle from width-1 to 0 behaves.
void CopyFrom32(const ImageView& work32, const ImageView& frame, bool mirror);

// The same for the rows first to last-1 only (the pictures already have their sizes):
// bands of one frame may run on several threads at once.
void CopyTo32Rows(const ImageView& frame, const ImageView& work32, int first, int last);
void CopyFrom32Rows(const ImageView& work32, const ImageView& frame, bool mirror, int first,
                    int last);

// What the colour corrections make of each gray level: blue, green and red in the low three
// bytes of a word (blue lowest), so that four pixels go out as three whole words.
using GrayTable = std::array<std::uint32_t, 256>;

// For a gray Bgr24 frame (blue = green = red in every pixel) the corrections are a function
// of the gray level alone: each pixel of the rows first to last-1 becomes its level's
// entry, plain or mirrored as CopyFrom32 mirrors. The same bytes as the trip through the
// working picture, without it.
void MapGrayRows(const ImageView& frame, const GrayTable& table, bool mirror, int first, int last);

}  // namespace tl::imaging
