#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tl {

// What CompleteMjpegFrame found in a camera's Motion-JPEG frame.
enum class MjpegFrameCheck {
    Complete,     // a whole JPEG of the expected size, copied as it came
    TablesAdded,  // the same, with the standard Huffman tables the camera left out added
    NotJpeg,      // no SOI at the start or no EOI at the end
    Malformed,    // a marker segment that runs past the data, markers out of order, or
                  // an SOI or EOI marker inside the frame
    Unsupported,  // not a sequential Huffman-coded JPEG (progressive, arithmetic, lossless)
    OtherSize,    // a JPEG, but not of the expected size
};

inline bool Usable(MjpegFrameCheck check) {
    return check == MjpegFrameCheck::Complete || check == MjpegFrameCheck::TablesAdded;
}

// Makes a camera's Motion-JPEG frame a complete JPEG of `width` x `height` in `out`
// without decoding it: the checks read the marker segments in front of the scan and
// look at each FF byte. Trailing zero bytes (the padding some drivers leave after the
// end marker) are cut off; the frame must then start with SOI and end with EOI, hold no
// other SOI or EOI (a stream's pictures are found by those markers), and its frame
// header (SOF0 or SOF1) must give exactly the expected size. UVC cameras, like the AVI1
// frames of Motion-JPEG, leave out the Huffman tables when they are the standard ones;
// then the tables of the JPEG standard's Annex K (K.3.3) are inserted as one DHT segment
// before SOS, so that every decoder reads the frame on its own. Anything else (a
// truncated transfer, another size, a format this cannot vouch for) is refused with
// `out` emptied: the caller decodes that frame instead. The bytes are untrusted.
MjpegFrameCheck CompleteMjpegFrame(std::span<const std::uint8_t> frame, int width, int height,
                                   std::vector<std::uint8_t>& out);

// The DHT segment (marker included) holding the four tables of Annex K: DC and AC
// luminance as tables 0, DC and AC chrominance as tables 1.
std::span<const std::uint8_t> StandardHuffmanTablesSegment();

}  // namespace tl
