#pragma once

// A JPEG made of its header alone: a quantisation table, a baseline frame header of any
// declared size, a scan header and the end marker, 96 bytes in all. The library decodes it
// (with its standard Huffman tables and an empty scan) into a picture of the declared
// size, which is what makes a tiny file declaring 65500 x 65500 pixels a memory bomb.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tl::testing {

inline std::vector<std::uint8_t> HeaderOnlyJpeg(int width, int height) {
    const auto hi = [](int v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); };
    const auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
    std::vector<std::uint8_t> jpeg(96, 0x01);  // the 64 table values are all 1
    const std::uint8_t soi[] = {0xFF, 0xD8};
    // DQT: length 67, table 0 of 8-bit values.
    const std::uint8_t dqt[] = {0xFF, 0xDB, 0x00, 0x43, 0x00};
    // SOF0: length 11, 8-bit samples, height, width, one component (id 1, 1x1, table 0).
    const std::uint8_t sof[] = {0xFF,      0xC0,      0x00, 0x0B, 0x08, hi(height), lo(height),
                                hi(width), lo(width), 0x01, 0x01, 0x11, 0x00};
    // SOS: length 8, component 1 with Huffman tables 0/0, spectral range 0..63; then EOI.
    const std::uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    const std::uint8_t eoi[] = {0xFF, 0xD9};
    std::size_t at = 0;
    const auto put = [&](const std::uint8_t* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            jpeg[at++] = bytes[i];
        }
    };
    put(soi, sizeof soi);
    put(dqt, sizeof dqt);
    at += 64;
    put(sof, sizeof sof);
    put(sos, sizeof sos);
    put(eoi, sizeof eoi);
    return jpeg;
}

}  // namespace tl::testing
