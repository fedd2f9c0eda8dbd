#pragma once

// The live picture on a screen scaled by 2 or 1.5 (QT_SCALE_FACTOR, as a HiDPI desktop
// sets it): drawn in the screen's own pixels, not at the area's logical size and then
// stretched, which showed every pixel of the picture as 2 x 2 (or 2, 1, 2) of the screen's.
// Each scale is a program of its own (hidpi_test_2.cpp, hidpi_test_1_5.cpp): Qt takes the
// scale once, when the application starts.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "camera/main_window.h"
#include "common/bitmap.h"

namespace tl::camera::hidpi_test {

// A picture whose every pixel differs from each of its neighbours.
inline Bitmap Pattern(int w, int h) {
    Bitmap b(w, h, PixelFormat::Bgr24);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.ScanLine(y) + x * 3;
            p[0] = static_cast<std::uint8_t>(x * 37 + y * 11);
            p[1] = static_cast<std::uint8_t>(x * 5 + y * 71);
            p[2] = static_cast<std::uint8_t>(x * 97 + y * 3);
        }
    }
    return b;
}

// The share of the image's pixels that equal the one to their right, and the one below.
inline double RepeatedShare(const QImage& image) {
    long long same = 0;
    long long pairs = 0;
    for (int y = 0; y + 1 < image.height(); ++y) {
        for (int x = 0; x + 1 < image.width(); ++x) {
            const QRgb here = image.pixel(x, y);
            same +=
                (here == image.pixel(x + 1, y) ? 1 : 0) + (here == image.pixel(x, y + 1) ? 1 : 0);
            pairs += 2;
        }
    }
    return static_cast<double>(same) / static_cast<double>(pairs);
}

inline void CheckTheLivePictureIsInTheScreensOwnPixels() {
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    ASSERT_GT(ratio, 1.0) << "the test program runs on a scaled screen";
    const struct {
        const char* what;
        int width;
        int height;
    } pictures[] = {
        {"shrunk into the area (a 4K camera)", 1200, 800},
        {"enlarged to fill it (a small camera)", 200, 100},
    };
    for (const auto& c : pictures) {
        SCOPED_TRACE(c.what);
        const Bitmap picture = Pattern(c.width, c.height);
        TVideoPaintBox box(nullptr);
        box.resize(300, 200);
        box.SetPicture(&picture);
        const QImage shown = box.grab().toImage();
        EXPECT_EQ(shown.width(), static_cast<int>(std::lround(300 * ratio)));
        EXPECT_EQ(shown.height(), static_cast<int>(std::lround(200 * ratio)));
        // The picture's part of the area (a picture of another shape leaves bands).
        const int w =
            std::min(shown.width(), static_cast<int>(shown.height() * c.width / c.height));
        const int h =
            std::min(shown.height(), static_cast<int>(shown.width() * c.height / c.width));
        const QImage part =
            shown.copy((shown.width() - w) / 2 + 2, (shown.height() - h) / 2 + 2, w - 4, h - 4);
        if (c.width >= w) {
            // Every screen pixel shows a pixel of its own.
            EXPECT_LT(RepeatedShare(part), 0.05);
        } else {
            // Enlarged by w / width: a picture pixel covers that many screen pixels, and
            // no more than that repeat.
            const double expected = 1.0 - static_cast<double>(c.width) / w;
            EXPECT_LT(RepeatedShare(part), expected + 0.05);
        }
    }
}

}  // namespace tl::camera::hidpi_test
