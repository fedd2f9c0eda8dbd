// Frames decoded as the viewer decodes them: read by the walker from a stream file and
// decoded aside, so that a frame that cannot be decoded leaves the picture on show.
#include "viewer/frame_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "support/jpeg_header.h"
#include "support/temp_dir.h"
#include "viewer/frame_scan.h"
#include "viewer/stream_maker.h"

namespace tl::viewer {
namespace {

TEST(FrameDecoder, FrameOverTheSizeLimitIsRefusedAndLeavesThePicture) {
    tl::testing::TempDir dir;
    testing::StreamMaker maker;
    maker.AddJpeg(40, 30);
    maker.AddBytes(tl::testing::HeaderOnlyJpeg(65500, 65500));
    maker.AddJpeg(24, 16);
    maker.AddBytes(tl::testing::HeaderOnlyJpeg(8192, 8193));
    maker.AddBytes({0x00, 0x11, 0xFF, 0xD9});
    const std::string path = dir / "hostile.mjpeg";
    maker.WriteTo(path);

    FrameWalker walker(path, nullptr);
    FrameDecoder decoder;
    Bitmap picture;
    // Each frame with the width it leaves on show, 0 for a refused first frame.
    const std::vector<std::pair<bool, int>> expected = {
        {true, 40}, {false, 40}, {true, 24}, {false, 24}, {false, 24}};
    for (const auto& [decodes, width] : expected) {
        const FrameRead read = walker.ReadNextFrame();
        ASSERT_TRUE(read.found);
        if (decodes) {
            EXPECT_NO_THROW(decoder.Decode(read.bytes, picture)) << "frame " << read.number;
        } else {
            EXPECT_THROW(decoder.Decode(read.bytes, picture), Error) << "frame " << read.number;
        }
        EXPECT_EQ(picture.Width(), width) << "frame " << read.number;
    }
    EXPECT_FALSE(walker.ReadNextFrame().found);
}

}  // namespace
}  // namespace tl::viewer
