#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <new>
#include <vector>

#include "common/bitmap.h"

namespace tl {
namespace {

// Bytes the allocator holds for the program: small blocks in use plus mapped large ones
// (a picture of a few megabytes is always mapped, and unmapped when freed).
long long HeldBytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks) + static_cast<long long>(info.hblkhd);
}

constexpr long long kMB = 1024 * 1024;

// The sanitizers bring allocators of their own, which glibc's figures do not describe.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcAllocator = false;
#else
constexpr bool kGlibcAllocator = true;
#endif

// A picture that shrinks below half of its memory gives the memory back; one that still
// fills more than half keeps it (no reallocation per size change of a few rows).
TEST(BitmapMemory, LargePicturesGiveTheirMemoryBackWhenTheSizeFallsBelowHalf) {
    if (!kGlibcAllocator) {
        GTEST_SKIP() << "measures glibc's allocator";
    }
    const struct {
        int w, h;
        bool givesBack;
    } cases[] = {
        {640, 480, true},     // 4K down to VGA: 24 MB of 25 go back
        {1920, 1080, true},   // a quarter of it
        {3000, 2000, false},  // 18 MB of 25: kept
    };
    for (const auto& c : cases) {
        Bitmap picture(3840, 2160, PixelFormat::Bgr24);
        const long long before = HeldBytes();
        picture.SetSize(c.w, c.h, PixelFormat::Bgr24);
        const long long after = HeldBytes();
        EXPECT_EQ(picture.ByteSize(), static_cast<std::size_t>(c.w) * 3 * c.h);
        EXPECT_EQ(picture.ScanLine(c.h - 1)[c.w * 3 - 1], 0) << "a resized picture is black";
        if (c.givesBack) {
            EXPECT_LE(after, before - 12 * kMB) << c.w << " x " << c.h;
        } else {
            EXPECT_EQ(after, before) << c.w << " x " << c.h;
        }
    }
}

TEST(BitmapMemory, BuffersFollowTheSameRule) {
    if (!kGlibcAllocator) {
        GTEST_SKIP() << "measures glibc's allocator";
    }
    std::vector<std::uint8_t> buffer;
    FitBuffer(buffer, 16 * kMB);
    EXPECT_EQ(buffer.size(), 16 * kMB);
    const long long full = HeldBytes();
    FitBuffer(buffer, 12 * kMB);  // more than half: the memory stays
    EXPECT_EQ(buffer.size(), 12 * kMB);
    EXPECT_EQ(HeldBytes(), full);
    FitBuffer(buffer, 2 * kMB);  // an MJPG sample after a 4K YUYV one
    EXPECT_EQ(buffer.size(), 2 * kMB);
    EXPECT_LE(HeldBytes(), full - 12 * kMB);
    FitBuffer(buffer, 3 * kMB);
    EXPECT_EQ(buffer.size(), 3 * kMB);
}

// A size there is no memory for leaves the picture as it was: no size its pixels lack.
TEST(BitmapMemory, APictureWithoutMemoryForItsNewSizeKeepsItsOldOne) {
    if (!kGlibcAllocator) {
        GTEST_SKIP() << "the sanitizers end the program on a request this large";
    }
    Bitmap picture(64, 48, PixelFormat::Bgr24);
    picture.ScanLine(47)[191] = 7;
    EXPECT_THROW(picture.SetSize(1 << 29, 1 << 30, PixelFormat::Bgra32), std::bad_alloc);
    EXPECT_EQ(picture.Width(), 64);
    EXPECT_EQ(picture.Height(), 48);
    EXPECT_EQ(picture.Format(), PixelFormat::Bgr24);
    EXPECT_EQ(picture.ByteSize(), 48u * 192u);
    EXPECT_EQ(picture.ScanLine(47)[191], 7);
}

}  // namespace
}  // namespace tl
