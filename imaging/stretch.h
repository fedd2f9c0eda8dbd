#pragma once

#include "common/bitmap.h"

namespace tl::imaging {

// Nearest-neighbour stretch of the whole of one picture over the whole of another of the
// same pixel format, without filtering and without keeping the aspect ratio: target
// pixel (x, y) shows source pixel (x * sw / tw, y * sh / th). A 4:3 frame stretched to a
// 16:9 target comes out wider, which is what a recording at a fixed output size wants.
// Throws std::invalid_argument when the formats differ; an empty picture does nothing.
// The zoom (a centre crop stretched back over the frame) and the recording's resize to
// its output size both use it; `from` may be a Region of a larger picture.
void StretchNearest(const ImageView& from, const ImageView& to);

// The same stretch from a 24-bit picture into a 32-bit one (alpha 255): the picture area
// shrinks a camera frame straight into the format the painter copies without converting.
// Throws std::invalid_argument unless `from` is Bgr24 and `to` Bgra32.
void StretchNearestTo32(const ImageView& from, const ImageView& to);

// The rectangle x, y, width x height of a picture as a picture of its own, sharing the
// pixels (same stride). The rectangle must lie inside the picture.
ImageView Region(const ImageView& picture, int x, int y, int width, int height);

}  // namespace tl::imaging
