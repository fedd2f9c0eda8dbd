#pragma once

// MJPEG stream files made by the tests: frames of chosen lengths whose bodies are dense in
// FF and D9 bytes (so every near miss of an end marker occurs) but hold no FF D9 pair
// before their end, real JPEG pictures, and unfinished tails.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/jpeg_codec.h"

namespace tl::viewer::testing {

class StreamMaker {
  public:
    explicit StreamMaker(std::uint32_t seed = 7) : rng_(seed) {}

    // A frame of `length` >= 2 bytes ending in its only FF D9 pair after its first byte.
    void AddFrame(std::size_t length) {
        const std::size_t start = bytes_.size();
        AddBody(length - 2);
        bytes_.push_back(0xFF);
        bytes_.push_back(0xD9);
        frameLengths_.push_back(bytes_.size() - start);
    }

    // A real JPEG picture of the given size with random content.
    void AddJpeg(int width, int height) {
        Bitmap picture(width, height, PixelFormat::Bgr24);
        std::uniform_int_distribution<int> byte(0, 255);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width * 3; ++x) {
                picture.ScanLine(y)[x] = static_cast<std::uint8_t>(byte(rng_));
            }
        }
        const std::vector<std::uint8_t> jpeg = EncodeJpeg(picture.View(), 80);
        bytes_.insert(bytes_.end(), jpeg.begin(), jpeg.end());
        frameLengths_.push_back(jpeg.size());
    }

    // Bytes without any FF D9 pair: the start of a frame that was never finished.
    void AddTail(std::size_t length) { AddBody(length); }

    // Raw bytes, as they are.
    void AddBytes(const std::vector<std::uint8_t>& raw) {
        bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    }

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    const std::vector<std::size_t>& FrameLengths() const { return frameLengths_; }

    void WriteTo(const std::string& path) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes_.data()),
                  static_cast<std::streamsize>(bytes_.size()));
    }

    void AppendTo(const std::string& path) const {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(bytes_.data()),
                  static_cast<std::streamsize>(bytes_.size()));
    }

  private:
    // Random bytes, a third of them FF and a third D9, with every D9 that would follow an
    // FF (also the previous frame's last byte, which is D9 and so never an FF) replaced.
    void AddBody(std::size_t length) {
        std::uniform_int_distribution<int> pick(0, 8);
        std::uniform_int_distribution<int> byte(0, 255);
        for (std::size_t i = 0; i < length; ++i) {
            const int p = pick(rng_);
            std::uint8_t b = p < 3 ? 0xFF : p < 6 ? 0xD9 : static_cast<std::uint8_t>(byte(rng_));
            if (b == 0xD9 && !bytes_.empty() && bytes_.back() == 0xFF) {
                b = 0x00;
            }
            bytes_.push_back(b);
        }
    }

    std::mt19937 rng_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> frameLengths_;
};

}  // namespace tl::viewer::testing
