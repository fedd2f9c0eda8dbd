#include "common/mjpeg_frame.h"

#include <array>
#include <cstring>

namespace tl {
namespace {

// Markers of ITU-T T.81, table B.1.
constexpr std::uint8_t kSOI = 0xD8;
constexpr std::uint8_t kEOI = 0xD9;
constexpr std::uint8_t kSOS = 0xDA;
constexpr std::uint8_t kDHT = 0xC4;
constexpr std::uint8_t kSOF0 = 0xC0;  // baseline sequential, Huffman
constexpr std::uint8_t kSOF1 = 0xC1;  // extended sequential, Huffman
constexpr std::uint8_t kJPG = 0xC8;   // reserved
constexpr std::uint8_t kDAC = 0xCC;   // arithmetic conditioning: not a frame header

// One table of Annex K.3.3: the number of codes of each length 1..16, then the values.
struct HuffmanTable {
    std::uint8_t classAndId;  // Tc << 4 | Th
    std::array<std::uint8_t, 16> counts;
    std::span<const std::uint8_t> values;
};

constexpr std::uint8_t kDcValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Table K.5: luminance AC coefficients.
constexpr std::uint8_t kAcLuminanceValues[] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Table K.6: chrominance AC coefficients.
constexpr std::uint8_t kAcChrominanceValues[] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Tables K.3 to K.6 (the code counts of K.3.3.1 and K.3.3.2), in the order a decoder of
// 4:2:0 or 4:2:2 camera frames refers to them.
const HuffmanTable kStandardTables[] = {
    {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, kDcValues},
    {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, kAcLuminanceValues},
    {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, kDcValues},
    {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, kAcChrominanceValues},
};

std::vector<std::uint8_t> MakeStandardSegment() {
    std::size_t length = 2;  // the length field counts itself
    for (const HuffmanTable& t : kStandardTables) {
        length += 1 + t.counts.size() + t.values.size();
    }
    std::vector<std::uint8_t> segment(2 + length);
    std::size_t at = 0;
    segment[at++] = 0xFF;
    segment[at++] = kDHT;
    segment[at++] = static_cast<std::uint8_t>(length >> 8);
    segment[at++] = static_cast<std::uint8_t>(length & 0xFF);
    for (const HuffmanTable& t : kStandardTables) {
        segment[at++] = t.classAndId;
        for (const std::uint8_t count : t.counts) {
            segment[at++] = count;
        }
        for (const std::uint8_t value : t.values) {
            segment[at++] = value;
        }
    }
    return segment;
}

int BigEndian16(const std::uint8_t* p) {
    return (int{p[0]} << 8) | p[1];
}

}  // namespace

std::span<const std::uint8_t> StandardHuffmanTablesSegment() {
    static const std::vector<std::uint8_t> segment = MakeStandardSegment();
    return segment;
}

MjpegFrameCheck CompleteMjpegFrame(std::span<const std::uint8_t> frame, int width, int height,
                                   std::vector<std::uint8_t>& out) {
    out.clear();
    const std::uint8_t* data = frame.data();
    std::size_t size = frame.size();
    // Drivers hand over the whole buffer the camera filled: zeros may follow EOI.
    while (size > 0 && data[size - 1] == 0) {
        --size;
    }
    if (size < 4 || data[0] != 0xFF || data[1] != kSOI || data[size - 2] != 0xFF ||
        data[size - 1] != kEOI) {
        return MjpegFrameCheck::NotJpeg;
    }
    // The marker segments between SOI and SOS; the entropy-coded data after SOS is only
    // looked through for markers below (a decoder copes with damage there).
    const std::size_t end = size - 2;  // EOI
    std::size_t pos = 2;
    std::size_t sos = 0;
    bool frameHeader = false;
    bool tables = false;
    int frameWidth = 0;
    int frameHeight = 0;
    while (sos == 0) {
        if (pos + 4 > end || data[pos] != 0xFF) {
            return MjpegFrameCheck::Malformed;
        }
        // Any number of fill bytes may come before a marker (B.1.1.2).
        while (pos + 4 <= end && data[pos + 1] == 0xFF) {
            ++pos;
        }
        if (pos + 4 > end) {
            return MjpegFrameCheck::Malformed;
        }
        const std::uint8_t marker = data[pos + 1];
        // Before the scan only marker segments belong: no second SOI, no EOI, no RSTn.
        if (marker == 0x00 || marker == 0x01 || marker == kSOI || marker == kEOI ||
            (marker >= 0xD0 && marker <= 0xD7)) {
            return MjpegFrameCheck::Malformed;
        }
        const int length = BigEndian16(data + pos + 2);
        if (length < 2 || pos + 2 + static_cast<std::size_t>(length) > end) {
            return MjpegFrameCheck::Malformed;
        }
        const std::uint8_t* segment = data + pos + 4;
        if (marker == kSOS) {
            if (!frameHeader) {
                return MjpegFrameCheck::Malformed;
            }
            sos = pos;
        } else if (marker == kDHT) {
            tables = true;
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != kJPG && marker != kDAC) {
            if (frameHeader) {
                return MjpegFrameCheck::Malformed;  // one frame header per picture
            }
            frameHeader = true;
            if (marker != kSOF0 && marker != kSOF1) {
                // Progressive, lossless or arithmetic: the standard tables are not the
                // answer to their missing tables, and no camera sends them.
                return MjpegFrameCheck::Unsupported;
            }
            // P, Y, X, Nf: 6 bytes at least (B.2.2).
            if (length < 8) {
                return MjpegFrameCheck::Malformed;
            }
            frameHeight = BigEndian16(segment + 1);
            frameWidth = BigEndian16(segment + 3);
        }
        pos += 2 + static_cast<std::size_t>(length);
    }
    if (frameWidth != width || frameHeight != height || width <= 0 || height <= 0) {
        // A height of 0 (given later by a DNL marker) is never the expected size either.
        return MjpegFrameCheck::OtherSize;
    }
    // Players, ffmpeg and the recovery find a stream's pictures by their SOI and EOI
    // markers: one inside the frame (a thumbnail in an APP segment, two frames run
    // together) would split it. The scan never holds them (an FF there is followed by 00
    // or a restart marker), so one look for an FF byte at a time is all it costs.
    for (const std::uint8_t* p = data + 2; p < data + end;) {
        p = static_cast<const std::uint8_t*>(
            std::memchr(p, 0xFF, end - static_cast<std::size_t>(p - data)));
        if (p == nullptr) {
            break;
        }
        if (p[1] == kSOI || p[1] == kEOI) {
            return MjpegFrameCheck::Malformed;
        }
        ++p;
    }
    if (tables) {
        out.assign(data, data + size);
        return MjpegFrameCheck::Complete;
    }
    const std::span<const std::uint8_t> dht = StandardHuffmanTablesSegment();
    out.reserve(size + dht.size());
    out.assign(data, data + sos);
    out.insert(out.end(), dht.begin(), dht.end());
    out.insert(out.end(), data + sos, data + size);
    return MjpegFrameCheck::TablesAdded;
}

}  // namespace tl
