#pragma once

#include <QImage>

#include "common/bitmap.h"

namespace tl {

// A QImage over the same pixels, without a copy: the bitmap must outlive the image
// and must not be resized while the image is in use.
inline QImage WrapAsQImage(const ImageView& view) {
    QImage::Format format = QImage::Format_Invalid;
    switch (view.format) {
        case PixelFormat::Gray8:
            format = QImage::Format_Grayscale8;
            break;
        case PixelFormat::Rgb16:
            format = QImage::Format_RGB16;
            break;
        case PixelFormat::Bgr24:
            format = QImage::Format_BGR888;
            break;
        case PixelFormat::Bgra32:
            format = QImage::Format_RGB32;
            break;
    }
    if (view.Empty()) {
        return {};
    }
    return QImage(view.data, view.width, view.height, static_cast<qsizetype>(view.stride), format);
}

inline QImage WrapAsQImage(Bitmap& bitmap) {
    return WrapAsQImage(bitmap.View());
}

// A deep copy of a QImage into a bitmap of the given format (for clipboard pastes and
// tests that read pictures back through Qt's own readers).
Bitmap BitmapFromQImage(const QImage& image, PixelFormat format = PixelFormat::Bgr24);

}  // namespace tl
