// The decoder's size limit: a picture is refused from its header, before anything is
// allocated for it.
#include "common/jpeg_codec.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "support/jpeg_header.h"

namespace tl {
namespace {

struct LimitCase {
    const char* name;
    int width;
    int height;
    bool admitted;
};

class JpegLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(JpegLimitTest, HeaderSizeIsAdmittedUpToTheLimit) {
    const LimitCase& c = GetParam();
    const std::vector<std::uint8_t> jpeg = testing::HeaderOnlyJpeg(c.width, c.height);
    JpegDecoder decoder;
    if (c.admitted) {
        const JpegInfo info = decoder.ReadInfo(jpeg.data(), jpeg.size());
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
    } else {
        EXPECT_THROW(decoder.ReadInfo(jpeg.data(), jpeg.size()), Error);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, JpegLimitTest,
                         ::testing::Values(LimitCase{"Vga", 640, 480, true},
                                           LimitCase{"Uhd", 3840, 2160, true},
                                           LimitCase{"Square8192", 8192, 8192, true},
                                           LimitCase{"Wide", 65500, 1024, true},
                                           LimitCase{"OneRowOver", 8192, 8193, false},
                                           LimitCase{"WideOver", 65500, 1025, false},
                                           LimitCase{"Bomb", 65500, 65500, false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The 96-byte file that declares 65500 x 65500 pixels (12.9 GB as BGR): refused before
// the target is resized, so it keeps its picture and the process stays small.
TEST(JpegLimit, NinetySixByteBombAllocatesNothing) {
    const std::vector<std::uint8_t> bomb = testing::HeaderOnlyJpeg(65500, 65500);
    ASSERT_EQ(bomb.size(), 96u);
    JpegDecoder decoder;
    Bitmap into(16, 8, PixelFormat::Bgr24);
    into.ScanLine(3)[5] = 77;
    for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgra32, PixelFormat::Gray8}) {
        EXPECT_THROW(decoder.Decode(bomb.data(), bomb.size(), into, format), Error);
        EXPECT_EQ(into.Width(), 16);
        EXPECT_EQ(into.Height(), 8);
        EXPECT_EQ(into.ScanLine(3)[5], 77);
    }
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 512L * 1024) << "peak resident kilobytes";

    // The same header at a size within the limit is a picture: the bytes are a JPEG.
    const std::vector<std::uint8_t> small = testing::HeaderOnlyJpeg(64, 48);
    EXPECT_NO_THROW(decoder.Decode(small.data(), small.size(), into));
    EXPECT_EQ(into.Width(), 64);
    EXPECT_EQ(into.Height(), 48);
}

}  // namespace
}  // namespace tl
