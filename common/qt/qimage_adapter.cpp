/*
 * Copies a QImage into a bitmap, converting it to the matching Qt format first.
 */
#include "common/qt/qimage_adapter.h"

#include <cstring>

namespace tl {

Bitmap BitmapFromQImage(const QImage& image, PixelFormat format) {
    Bitmap bitmap(image.width(), image.height(), format);
    if (bitmap.Empty()) {
        return bitmap;
    }
    QImage target = WrapAsQImage(bitmap);
    const QImage converted = image.convertToFormat(target.format());
    const auto rowBytes = static_cast<std::size_t>(bitmap.Width()) * BytesPerPixel(format);
    for (int y = 0; y < bitmap.Height(); ++y) {
        // Row by row, because the two images may pad their lines differently.
        std::memcpy(bitmap.ScanLine(y), converted.constScanLine(y), rowBytes);
    }
    return bitmap;
}

}  // namespace tl
