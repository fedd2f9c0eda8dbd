/*
 * Enlarges the middle of a picture in place: a crop rectangle is derived from the factor, copied
 * out, then stretched back over the picture it came from.
 */
#include "imaging/zoom.h"

#include <cmath>

#include "imaging/stretch.h"

namespace tl::imaging {
namespace {

int RoundEven(double v) {
    return static_cast<int>(std::nearbyint(v));
}

}  // namespace

CropRect ZoomCrop(int width, int height, float zoomamt) {
    const double z = static_cast<double>(zoomamt);
    // Ties go to even: width 101 at factor 2 gives 50.5, so 50, placed at 25.5, so 26.
    const int a = RoundEven(width / z);
    const int b = RoundEven(height / z);
    return {RoundEven(width / 2.0 - a / 2.0), RoundEven(height / 2.0 - b / 2.0), a, b};
}

void ApplyZoom(Bitmap& frame, float zoomamt, Bitmap& scratch) {
    struct ClearScratch {
        Bitmap& b;
        ~ClearScratch() { b.SetSize(0, 0); }
    } clear{scratch};
    const CropRect crop = ZoomCrop(frame.Width(), frame.Height(), zoomamt);
    if (crop.width <= 0 || crop.height <= 0 || crop.x < 0 || crop.y < 0 ||
        crop.x + crop.width > frame.Width() || crop.y + crop.height > frame.Height()) {
        return;
    }
    scratch.SetSize(crop.width, crop.height, frame.Format());
    // Sizes match here, so this is a plain copy; it keeps the next stretch from reading pixels it
    // has already overwritten.
    StretchNearest(Region(frame.View(), crop.x, crop.y, crop.width, crop.height), scratch.View());
    StretchNearest(scratch.View(), frame.View());
}

}  // namespace tl::imaging
