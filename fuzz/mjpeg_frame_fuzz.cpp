// Any bytes as a camera's Motion-JPEG frame: CompleteMjpegFrame either refuses it with
// nothing out, or gives a whole JPEG (SOI to EOI, no other SOI or EOI) of the expected
// size that is the frame itself, or the frame with the standard Huffman tables inserted
// right before its scan.
//
// Input: two bytes of width and two of height (big-endian), then the frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/mjpeg_frame.h"

namespace {

void Check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

int Size16(const std::uint8_t* p) {
    return (int{p[0]} << 8) | p[1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const int width = Size16(data);
    const int height = Size16(data + 2);
    const std::span<const std::uint8_t> frame(data + 4, size - 4);
    std::vector<std::uint8_t> out = {0xAA};
    const tl::MjpegFrameCheck check = tl::CompleteMjpegFrame(frame, width, height, out);
    if (!tl::Usable(check)) {
        Check(out.empty());
        return 0;
    }
    std::size_t trimmed = frame.size();
    while (trimmed > 0 && frame[trimmed - 1] == 0) {
        --trimmed;
    }
    Check(width > 0 && height > 0);
    Check(out.size() >= 4 && out[0] == 0xFF && out[1] == 0xD8 && out[out.size() - 2] == 0xFF &&
          out[out.size() - 1] == 0xD9);
    // A stream's pictures are found by these markers: none inside.
    for (std::size_t i = 2; i + 2 < out.size(); ++i) {
        Check(out[i] != 0xFF || (out[i + 1] != 0xD8 && out[i + 1] != 0xD9));
    }
    if (check == tl::MjpegFrameCheck::Complete) {
        Check(std::vector<std::uint8_t>(frame.begin(), frame.begin() + trimmed) == out);
        return 0;
    }
    // The frame split where the tables went in: everything before and after is the
    // frame's own, and the scan starts right after them.
    const std::span<const std::uint8_t> dht = tl::StandardHuffmanTablesSegment();
    Check(out.size() == trimmed + dht.size());
    // The tables sit right before an SOS marker of the frame; the segments in front of
    // the scan may hold any bytes, so every SOS is a candidate.
    const auto insertedAt = [&](std::size_t k) {
        return frame[k] == 0xFF && frame[k + 1] == 0xDA &&
               std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(k),
                          frame.begin()) &&
               std::equal(dht.begin(), dht.end(), out.begin() + static_cast<std::ptrdiff_t>(k)) &&
               std::equal(out.begin() + static_cast<std::ptrdiff_t>(k + dht.size()), out.end(),
                          frame.begin() + static_cast<std::ptrdiff_t>(k));
    };
    bool found = false;
    for (std::size_t k = 2; k + 2 <= trimmed && !found; ++k) {
        found = insertedAt(k);
    }
    Check(found);
    return 0;
}
