#pragma once

// Pictures that carry their own number, and a reader that splits a stream file into its
// pictures the way a player finds them: each from FF D8 to the next FF D9.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/jpeg_codec.h"

namespace tl::testing {

constexpr int kMarkBits = 8;

// A 24-bit picture whose number (0..255) is written as eight vertical bands, white for a
// 1 bit and black for a 0, wide enough to survive JPEG at any usual quality.
inline Bitmap MarkedPicture(int number, int width = 160, int height = 120) {
    Bitmap b(width, height, PixelFormat::Bgr24);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const int bit = x * kMarkBits / width;
            const std::uint8_t v = ((number >> bit) & 1) != 0 ? 255 : 0;
            row[x * 3 + 0] = v;
            row[x * 3 + 1] = v;
            row[x * 3 + 2] = v;
        }
    }
    return b;
}

// The number a decoded marked picture carries, read at the middle of each band.
inline int PictureNumber(const Bitmap& decoded) {
    int number = 0;
    const std::uint8_t* row = decoded.ScanLine(decoded.Height() / 2);
    for (int bit = 0; bit < kMarkBits; ++bit) {
        const int x = (2 * bit + 1) * decoded.Width() / (2 * kMarkBits);
        if (row[x * 3 + 1] > 127) {
            number |= 1 << bit;
        }
    }
    return number;
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Splits a stream into its pictures. Adds a test failure when the stream does not start
// with a picture, has bytes between pictures or ends inside one.
inline std::vector<std::vector<std::uint8_t>> SplitStream(const std::vector<std::uint8_t>& s) {
    std::vector<std::vector<std::uint8_t>> pictures;
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (s.size() - pos < 4 || s[pos] != 0xFF || s[pos + 1] != 0xD8) {
            ADD_FAILURE() << "no start-of-image marker at offset " << pos;
            break;
        }
        std::size_t end = pos + 2;
        while (end + 1 < s.size() && !(s[end] == 0xFF && s[end + 1] == 0xD9)) {
            ++end;
        }
        if (end + 1 >= s.size()) {
            ADD_FAILURE() << "the stream ends inside a picture that starts at " << pos;
            break;
        }
        pictures.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(pos),
                              s.begin() + static_cast<std::ptrdiff_t>(end + 2));
        pos = end + 2;
    }
    return pictures;
}

// The numbers of a stream's pictures, each decoded by libjpeg-turbo; every picture must
// have the given size.
inline std::vector<int> StreamNumbers(const std::string& path, int width = 160, int height = 120) {
    std::vector<int> numbers;
    JpegDecoder decoder;
    Bitmap decoded;
    for (const auto& picture : SplitStream(ReadBytes(path))) {
        decoder.Decode(picture.data(), picture.size(), decoded);
        EXPECT_EQ(decoded.Width(), width);
        EXPECT_EQ(decoded.Height(), height);
        numbers.push_back(PictureNumber(decoded));
    }
    return numbers;
}

inline std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) {
        v.push_back(i);
    }
    return v;
}

}  // namespace tl::testing
