#pragma once

#include "common/bitmap.h"

namespace tl::imaging {

// The centre part of a width x height frame that a zoom factor shows: a = round(W / Z),
// b = round(H / Z), placed at round(W / 2 - a / 2), round(H / 2 - b / 2), every rounding
// half to even.
struct CropRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
CropRect ZoomCrop(int width, int height, float zoomamt);

// Crops the frame's centre into `scratch` and stretches it back over the whole frame
// (nearest neighbour, StretchNearest). `scratch` is left at 0 x 0 afterwards, also when
// something fails.
void ApplyZoom(Bitmap& frame, float zoomamt, Bitmap& scratch);

}  // namespace tl::imaging
