/*
 * Takes the Huffman tables out of freshly encoded JPEGs and checks that CompleteMjpegFrame puts
 * equal ones back, then gives it damaged or odd frames and checks both the verdict and the output
 * buffer. Segments walks the marker segments by their lengths, and HuffmanTables and
 * WithoutSegments build on that walk. These helpers trust the lengths they read, so they are given
 * only encoder output, frames cut from it, or a frame that has just been accepted.
 */
#include "common/mjpeg_frame.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/jpeg_codec.h"

namespace tl {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each channel wraps modulo 256 through the cast, so the picture has hard steps: at x = 10, y = 0
// the third channel is -10, stored as 246.
Bitmap Scene(int w, int h) {
    Bitmap b(w, h, PixelFormat::Bgr24);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(x * 7 + y);
            p[1] = static_cast<std::uint8_t>((x ^ y) * 3);
            p[2] = static_cast<std::uint8_t>(y * 5 - x);
        }
    }
    return b;
}

// The marker segments in front of the scan: marker and offset of each.
std::vector<std::pair<std::uint8_t, std::size_t>> Segments(const Bytes& jpeg) {
    std::vector<std::pair<std::uint8_t, std::size_t>> found;
    // The walk starts behind the two-byte SOI, which has no length field.
    std::size_t pos = 2;
    // Four bytes must remain, because both the marker and the length behind it are read.
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        found.emplace_back(jpeg[pos + 1], pos);
        // SOS is listed and then ends the walk, since the entropy-coded data after it is not
        // divided into segments with lengths. In a complete frame it is therefore the last entry.
        if (jpeg[pos + 1] == 0xDA) {
            break;
        }
        // The big-endian length counts its own two bytes but not the marker, hence the extra 2:
        // length bytes 00 11 mean 17, and the next marker is 19 bytes on.
        pos += 2 + ((std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3]);
    }
    return found;
}

// Every Huffman table the DHT segments define: class and id -> counts and values.
std::map<int, Bytes> HuffmanTables(const Bytes& jpeg) {
    // The key is the raw byte with the class in the high half and the id in the low half, so AC
    // table 0 is stored under 16. A later definition of the same key replaces the earlier one, as
    // in a decoder.
    std::map<int, Bytes> tables;
    for (const auto& [marker, pos] : Segments(jpeg)) {
        if (marker != 0xC4) {
            continue;
        }
        const std::size_t end = pos + 2 + ((std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3]);
        std::size_t at = pos + 4;
        // One DHT segment may hold several tables back to back, so reading goes on until the
        // segment ends.
        while (at < end) {
            const int id = jpeg[at];
            std::size_t values = 0;
            // The 16 counts say how many codes there are of each length, and their sum is the
            // number of value bytes that follow. With 12 values a table takes 1 + 16 + 12 = 29
            // bytes, of which the 28 after the id are kept.
            for (int k = 1; k <= 16; ++k) {
                values += jpeg[at + static_cast<std::size_t>(k)];
            }
            tables[id] = Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(at + 1),
                               jpeg.begin() + static_cast<std::ptrdiff_t>(at + 17 + values));
            at += 17 + values;
        }
    }
    return tables;
}

Bytes WithoutSegments(const Bytes& jpeg, std::uint8_t marker) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    // End of the last segment handled, whether it was kept or dropped. Everything from there on,
    // normally SOS and the scan, is appended unchanged after the loop.
    std::size_t copied = 2;
    for (const auto& [m, pos] : Segments(jpeg)) {
        if (m == 0xDA) {
            break;
        }
        const std::size_t end = pos + 2 + ((std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3]);
        if (m != marker) {
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(end));
        }
        copied = end;
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(copied), jpeg.end());
    return out;
}

// libjpeg-turbo compresses with the tables of Annex K unless told to optimise them: a
// frame stripped of them and completed again carries the same tables and decodes to the
// same picture, as a camera's frame does.
TEST(MjpegFrame, TablesAddedAreTheStandardOnesAndTheFrameDecodesAsBefore) {
    // 47 x 33 is no multiple of the 8 x 8 block, so partly filled blocks at the edges are covered
    // too.
    for (const auto& [w, h] : {std::pair{47, 33}, std::pair{640, 480}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        const Bytes original = EncodeJpeg(Scene(w, h).View(), 80);
        const std::map<int, Bytes> tables = HuffmanTables(original);
        // A DC and an AC table for luminance, and the same pair for chrominance.
        ASSERT_EQ(tables.size(), 4u);
        const Bytes stripped = WithoutSegments(original, 0xC4);
        // Without this check, a strip that removed nothing would let the comparisons below prove
        // nothing.
        ASSERT_TRUE(HuffmanTables(stripped).empty());

        Bytes completed;
        ASSERT_EQ(CompleteMjpegFrame(stripped, w, h, completed), MjpegFrameCheck::TablesAdded);
        // Comparing the parsed maps ignores how the tables are divided among DHT segments, which
        // may differ between encoder and completion.
        EXPECT_EQ(HuffmanTables(completed), tables);
        // One DHT segment, right before SOS, and the rest of the frame as it came.
        const auto segments = Segments(completed);
        ASSERT_GE(segments.size(), 2u);
        EXPECT_EQ(segments[segments.size() - 2].first, 0xC4);
        EXPECT_EQ(segments.back().first, 0xDA);
        EXPECT_EQ(WithoutSegments(completed, 0xC4), stripped);
        EXPECT_TRUE(DecodeJpeg(completed) == DecodeJpeg(original));

        // A frame that has its tables is taken byte for byte.
        EXPECT_EQ(CompleteMjpegFrame(original, w, h, completed), MjpegFrameCheck::Complete);
        // The buffer still held the previous result, so this also shows that old contents are
        // replaced, not appended to.
        EXPECT_EQ(completed, original);
    }
}

TEST(MjpegFrame, CameraBytesAreCheckedBeforeTheyAreTaken) {
    const Bytes good = WithoutSegments(EncodeJpeg(Scene(64, 48).View(), 75), 0xC4);
    // Offset of the baseline frame header, whose fields the cases edit: +1 is the marker code, +2
    // and +3 the length, +5 and +6 the height. Segments start at 2 or later, so 0 can stand for
    // not found.
    const auto sof = [&] {
        for (const auto& [m, pos] : Segments(good)) {
            if (m == 0xC0) {
                return pos;
            }
        }
        return std::size_t{0};
    }();
    ASSERT_NE(sof, 0u);
    // Each case changes its own copy, so no edit leaks into the next.
    const auto edited = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        int width, height;
        MjpegFrameCheck expected;
    };
    const Case cases[] = {
        {"as it came", good, 64, 48, MjpegFrameCheck::TablesAdded},
        {"zeros after EOI", edited([](Bytes& b) { b.resize(b.size() + 300, 0); }), 64, 48,
         MjpegFrameCheck::TablesAdded},
        {"other size", good, 64, 50, MjpegFrameCheck::OtherSize},
        {"truncated transfer", Bytes(good.begin(), good.end() - 100), 64, 48,
         MjpegFrameCheck::NotJpeg},
        {"no SOI", edited([](Bytes& b) { b[1] = 0xD9; }), 64, 48, MjpegFrameCheck::NotJpeg},
        {"empty", Bytes{}, 64, 48, MjpegFrameCheck::NotJpeg},
        {"SOI and EOI only", Bytes{0xFF, 0xD8, 0xFF, 0xD9}, 64, 48, MjpegFrameCheck::Malformed},
        {"progressive", edited([&](Bytes& b) { b[sof + 1] = 0xC2; }), 64, 48,
         MjpegFrameCheck::Unsupported},
        {"arithmetic", edited([&](Bytes& b) { b[sof + 1] = 0xC9; }), 64, 48,
         MjpegFrameCheck::Unsupported},
        {"segment longer than the frame", edited([&](Bytes& b) { b[sof + 2] = 0xFF; }), 64, 48,
         MjpegFrameCheck::Malformed},
        {"segment length below 2", edited([&](Bytes& b) { b[sof + 2] = 0, b[sof + 3] = 1; }), 64,
         48, MjpegFrameCheck::Malformed},
        {"no frame header before the scan", WithoutSegments(good, 0xC0), 64, 48,
         MjpegFrameCheck::Malformed},
        {"garbage between segments", edited([&](Bytes& b) { b[sof] = 0x12; }), 64, 48,
         MjpegFrameCheck::Malformed},
        {"a thumbnail inside (an end marker in an APP segment)", edited([](Bytes& b) {
             // The length 8 covers itself and six payload bytes, so the segment is well formed and
             // a walk by lengths would step over it. The frame is refused all the same, because of
             // the markers inside the payload.
             const Bytes app = {0xFF, 0xE1, 0x00, 0x08, 0xFF, 0xD8, 0x00, 0xFF, 0xD9, 0x00};
             b.insert(b.begin() + 2, app.begin(), app.end());
         }),
         64, 48, MjpegFrameCheck::Malformed},
        {"two frames run together",
         edited([&](Bytes& b) { b.insert(b.end() - 2, good.begin(), good.end()); }), 64, 48,
         MjpegFrameCheck::Malformed},
        {"height to come later (DNL)", edited([&](Bytes& b) { b[sof + 5] = 0, b[sof + 6] = 0; }),
         64, 0, MjpegFrameCheck::OtherSize},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so that a refusal has to clear the buffer and a success has to
        // replace what was there.
        Bytes out = {1, 2, 3};
        const MjpegFrameCheck got = CompleteMjpegFrame(c.bytes, c.width, c.height, out);
        EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.expected)) << c.what;
        if (Usable(got)) {
            // Whole: SOI to EOI, padding cut off.
            ASSERT_GE(out.size(), 4u) << c.what;
            EXPECT_EQ(out[0], 0xFF);
            EXPECT_EQ(out[1], 0xD8);
            EXPECT_EQ(out[out.size() - 2], 0xFF) << c.what;
            EXPECT_EQ(out[out.size() - 1], 0xD9) << c.what;
            // The same size is expected for the case with 300 zeros behind EOI, so none of them
            // may be kept.
            EXPECT_EQ(out.size(), good.size() + StandardHuffmanTablesSegment().size()) << c.what;
        } else {
            EXPECT_TRUE(out.empty()) << c.what;
        }
    }
}

}  // namespace
}  // namespace tl
