#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <tuple>

#include "common/bitmap.h"

namespace tl::bench {

// A picture with what a camera gives: smooth shading, a few edges and sensor noise, so
// that codecs and filters do realistic work rather than racing through flat areas.
inline Bitmap CameraLikePicture(int width, int height, PixelFormat format = PixelFormat::Bgr24) {
    Bitmap b(width, height, format);
    std::mt19937 rng(1686);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    const int bpp = BytesPerPixel(format);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x) / static_cast<float>(width);
            const float fy = static_cast<float>(y) / static_cast<float>(height);
            const bool inSquare = fx > 0.3f && fx < 0.55f && fy > 0.35f && fy < 0.7f;
            const float base[3] = {60 + 120 * fx, 80 + 90 * fy + 30 * std::sin(fx * 12.0f),
                                   inSquare ? 220.0f : 150 - 60 * fy};
            for (int c = 0; c < bpp; ++c) {
                const float v = (c < 3 ? base[c] : 255.0f) + (c < 3 ? noise(rng) : 0.0f);
                row[x * bpp + c] = static_cast<std::uint8_t>(std::fmin(255.0f, std::fmax(0.0f, v)));
            }
        }
    }
    return b;
}

// One picture per size and format for the whole benchmark run, made on first use.
inline const Bitmap& SharedCameraLikePicture(int width, int height,
                                             PixelFormat format = PixelFormat::Bgr24) {
    static std::map<std::tuple<int, int, PixelFormat>, Bitmap> cache;
    const auto key = std::make_tuple(width, height, format);
    auto it = cache.find(key);
    if (it == cache.end()) {
        it = cache.emplace(key, CameraLikePicture(width, height, format)).first;
    }
    return it->second;
}

}  // namespace tl::bench
