#pragma once

#include "common/bitmap.h"

namespace tl::imaging {

// Five-point cross sharpen of a picture into Dst. Refuses (returns false, Dst untouched)
// when Src is smaller than 3 x 3 or Amount is not strictly between 1 and 6. On success
// Dst is a 24-bit picture of Src's size whose border rows and columns are copies of Src.
// Src that is not 24-bit is read as if converted to 24-bit first. Src and Dst may be the
// same picture.
bool Sharpen(const ImageView& Src, Bitmap& Dst, float Amount);

// Sharpen of the rows first .. last-1 of a 24-bit Src (at least 3 x 3) into Dst, a
// distinct 24-bit picture of Src's size: the bytes Sharpen gives for those rows, so bands
// of one picture may be worked on several threads at once. False (nothing written) for
// pictures or an amount that Sharpen refuses.
bool SharpenRows(const ImageView& Src, const ImageView& Dst, float Amount, int first, int last);

// Turns a 24-bit or 32-bit picture gray in place; pictures of other formats are left as
// they are. 24-bit pixels get Round(0.299 R + 0.587 G + 0.114 B) evaluated in extended
// precision; 32-bit pixels get (54 R + 184 G + 18 B) shr 8 and keep their alpha byte.
void Grayscale(const ImageView& Bmp);
// The same for the rows first to last-1 only: bands of one picture may run on several
// threads at once.
void GrayscaleRows(const ImageView& Bmp, int first, int last);

// The 24-bit gray level of one colour, evaluated exactly as Grayscale does for each pixel.
std::uint8_t GrayLevel24(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

}  // namespace tl::imaging
