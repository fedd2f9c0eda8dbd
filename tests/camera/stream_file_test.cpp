// Stream files: the picture format the writer produces, where stream files live, how
// whole pictures are found, moves between file systems, and the picture a frame is
// recorded as.
#include "camera/stream_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "camera/frame_writer.h"
#include "camera/recording_picture.h"
#include "common/error.h"
#include "stream_test_support.h"
#include "support/temp_dir.h"

namespace tl::camera {
namespace {

namespace fs = std::filesystem;
using tl::testing::MarkedPicture;
using tl::testing::ReadBytes;
using tl::testing::WriteBytes;

// Writes one picture through StreamAppender and returns the file's bytes. The size and content are
// read by path while the descriptor is still open, so the checks hold only if Append leaves
// nothing buffered. O_TRUNC lets a test call this again on the same folder with End still equal to
// the file size.
std::vector<std::uint8_t> AppendOne(const tl::testing::TempDir& dir, const Bitmap& picture,
                                    int quality) {
    const std::string path = dir / "one.mjpeg";
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    StreamAppender appender(fd.Get());
    EXPECT_TRUE(appender.Append(picture.View(), quality));
    EXPECT_EQ(appender.End(), fs::file_size(path));
    return ReadBytes(path);
}

// One picture size and JPEG quality for the format test; the same size is expected back after
// decoding.
struct FormatCase {
    int width;
    int height;
    int quality;
};

class StreamPictureFormat : public ::testing::TestWithParam<FormatCase> {};

// A player finds pictures by their FF D9, so each picture must be a baseline JFIF with
// no thumbnail (whose own end marker would split the picture) and FF D9 only at its end.
TEST_P(StreamPictureFormat, IsBaselineJfifWithoutThumbnailEndingInItsOnlyFfD9) {
    const FormatCase c = GetParam();
    tl::testing::TempDir dir;
    Bitmap picture = MarkedPicture(0xA5, c.width, c.height);
    const std::vector<std::uint8_t> jpeg = AppendOne(dir, picture, c.quality);
    // The APP0 checks below read up to offset 2 + 17 = 19, so a shorter file has to stop the test
    // here.
    ASSERT_GT(jpeg.size(), 20u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);

    std::set<int> markers;
    std::size_t pos = 2;
    // Walks the header segment by segment: FF, the marker, then a big-endian length that counts
    // its own two bytes but not the marker. An APP0 of length 16 at offset 2 therefore leads to 2
    // + 2 + 16 = 20. The walk must stop at FF DA, because the compressed data after the scan
    // header has no length to step over.
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        const int marker = jpeg[pos + 1];
        const std::size_t length = jpeg[pos + 2] * 256u + jpeg[pos + 3];
        if (marker == 0xE0) {
            EXPECT_EQ(pos, 2u) << "APP0 comes first";
            // The length of 5 is given explicitly so that the identifier's closing zero byte is
            // compared too.
            EXPECT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 11), std::string("JFIF\0", 5));
            EXPECT_EQ(jpeg[pos + 16], 0) << "thumbnail width";
            EXPECT_EQ(jpeg[pos + 17], 0) << "thumbnail height";
            EXPECT_EQ(length, 16u) << "no thumbnail data";
        }
        markers.insert(marker);
        pos += 2 + length;
    }
    // The walk may also have ended because the bytes ran out; this keeps the next read inside the
    // vector.
    ASSERT_LT(pos + 1, jpeg.size());
    EXPECT_EQ(jpeg[pos + 1], 0xDA) << "header walk ends at the scan";
    EXPECT_TRUE(markers.contains(0xE0)) << "JFIF";
    EXPECT_TRUE(markers.contains(0xC0)) << "baseline frame";
    for (int m : markers) {
        EXPECT_FALSE(m >= 0xE1 && m <= 0xEF) << "no further APP segment (Exif, JFXX): " << m;
        // C4 and CC lie in the range of the frame markers but introduce tables (Huffman,
        // arithmetic conditioning), so they say nothing against a baseline frame.
        EXPECT_FALSE(m >= 0xC1 && m <= 0xCF && m != 0xC4 && m != 0xCC)
            << "a frame other than baseline: " << m;
    }
    std::size_t endMarkers = 0;
    // Looks at every byte pair, headers included, since a player searching for FF D9 does not
    // parse segments. Inside the compressed data JPEG follows an FF value with 00, so no false
    // marker arises there.
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        endMarkers += jpeg[i] == 0xFF && jpeg[i + 1] == 0xD9 ? 1 : 0;
    }
    EXPECT_EQ(endMarkers, 1u);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg.back(), 0xD9);

    const Bitmap decoded = DecodeJpeg(jpeg);
    EXPECT_EQ(decoded.Width(), c.width);
    EXPECT_EQ(decoded.Height(), c.height);
    // Quality 1 may blur the bands too much to read, so only the size is checked there. At the
    // other qualities the number must survive: 0xA5 has bits 0, 2, 5 and 7 set, which gives white
    // bands at those places.
    if (c.quality >= 50) {
        EXPECT_EQ(tl::testing::PictureNumber(decoded), 0xA5);
    }
}

// 47 x 33 is no multiple of the 8-pixel JPEG block in either direction, so the encoder has to fill
// up blocks at the right and bottom edges.
INSTANTIATE_TEST_SUITE_P(SizesAndQualities, StreamPictureFormat,
                         ::testing::Values(FormatCase{47, 33, 1}, FormatCase{47, 33, 100},
                                           FormatCase{160, 120, 60}, FormatCase{160, 120, 80},
                                           FormatCase{960, 540, 100}));

// A leftover stream is cut after its last FF D9. The search reads 64 KiB blocks from
// the end, so a marker split over a block edge must still count.
TEST(LastWholePictureEnd, IsRightAfterTheLastEndMarkerWhereverTheBlocksSplit) {
    tl::testing::TempDir dir;
    // Two whole pictures; their joint size is the expected answer in every case below, whatever
    // follows them.
    const std::vector<std::uint8_t> two = [] {
        std::vector<std::uint8_t> a = EncodeJpeg(MarkedPicture(1).View(), 80);
        const std::vector<std::uint8_t> b = EncodeJpeg(MarkedPicture(2).View(), 80);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }();
    struct Case {
        const char* what;
        std::size_t cutShort;  // bytes of an unfinished third picture after the two
    };
    // Counted back from the end of the file, 65535 extra bytes make the last 64 KiB block begin on
    // the D9, with its FF in the block before. With 65536 the block begins just after the marker.
    // 200000 bytes are three full blocks and 3392 bytes more, so the search has to go on into a
    // fourth.
    for (const Case c : {Case{"whole pictures only", 0}, Case{"a few bytes of a third", 7},
                         Case{"FF D9 split over the block edge", 65535},
                         Case{"FF D9 right at the block edge", 65536},
                         Case{"several blocks of a third picture", 200000}}) {
        std::vector<std::uint8_t> bytes = two;
        // The unfinished picture: a start marker and then no FF at all.
        std::vector<std::uint8_t> third(c.cutShort, 0x11);
        // With no extra bytes the vector is empty and has no elements to set.
        if (c.cutShort >= 2) {
            third[0] = 0xFF;
            third[1] = 0xD8;
        }
        bytes.insert(bytes.end(), third.begin(), third.end());
        WriteBytes(dir / "s.mjpeg", bytes);
        UniqueFd fd(::open((dir / "s.mjpeg").c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(LastWholePictureEnd(fd.Get()), two.size()) << c.what;
    }
    // A start marker without any end marker: no whole picture exists, so the answer is 0, meaning
    // nothing of the file is worth keeping.
    WriteBytes(dir / "none.mjpeg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00});
    UniqueFd none(::open((dir / "none.mjpeg").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(LastWholePictureEnd(none.Get()), 0u);
}

TEST(PrivateStreamFolder, IsMadeForThisUserOnlyAndRefusedWhenOthersCouldReachIt) {
    tl::testing::TempDir dir;
    const std::string folder = PrivateStreamFolder(dir.Path().string());
    EXPECT_EQ(fs::path(folder).filename().string(), "tarnlight-" + std::to_string(::geteuid()));
    EnsurePrivateFolder(folder);
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a folder would fail the S_ISDIR check.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NO_THROW(EnsurePrivateFolder(folder)) << "an existing private folder is fine";

    // Each recording gets a file of its own, readable by this user only.
    StreamFile a = CreateStreamFile(folder);
    StreamFile b = CreateStreamFile(folder);
    // The third file is made as a motion recording; the flag shows only in the name, which the
    // next two checks tell apart.
    StreamFile m = CreateStreamFile(folder, true);
    EXPECT_TRUE(IsMotionStreamFileName(fs::path(m.path).filename().string()));
    EXPECT_FALSE(IsMotionStreamFileName(fs::path(a.path).filename().string()));
    EXPECT_NE(a.path, b.path);
    EXPECT_TRUE(IsStreamFileName(fs::path(a.path).filename().string()));
    EXPECT_EQ(fs::path(a.path).parent_path(), fs::path(folder));
    ASSERT_EQ(::stat(a.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    // Opens the folder to others after it was accepted: a folder that already exists is judged
    // again on each call, not only when it is made.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_THROW(EnsurePrivateFolder(folder), Error) << "open to others";

    // The link's target is itself a private folder of this user, so being a link is the only thing
    // left to refuse.
    const std::string elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    fs::create_directory_symlink(elsewhere, dir / "link");
    EXPECT_THROW(EnsurePrivateFolder(dir / "link"), Error) << "a symbolic link";

    dir.Touch("plain-file");
    EXPECT_THROW(EnsurePrivateFolder(dir / "plain-file"), Error);

    // Only root can give a folder away, so other users skip this part. The mode is 0700, which
    // leaves the owner as the sole reason for the error.
    if (::geteuid() == 0) {
        const std::string foreign = dir / "foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_THROW(EnsurePrivateFolder(foreign), Error) << "owned by somebody else";
    }
}

// The part between the prefix and the extension must not be empty. A motion name passes both
// checks, a plain recording name only the general one.
TEST(StreamFileName, TellsStreamFilesFromOtherFiles) {
    EXPECT_TRUE(IsStreamFileName("recording_a1B2c3.mjpeg"));
    EXPECT_FALSE(IsStreamFileName("recording_.mjpeg"));
    EXPECT_FALSE(IsStreamFileName("output_0000000.mjpeg"));
    EXPECT_FALSE(IsStreamFileName("recording_a1B2c3.mp4"));
    EXPECT_FALSE(IsMotionStreamFileName("recording_a1B2c3.mjpeg"));
    EXPECT_TRUE(IsMotionStreamFileName("recording_motion_a1B2c3.mjpeg"));
    EXPECT_TRUE(IsStreamFileName("recording_motion_a1B2c3.mjpeg"));
}

TEST(MoveFileNoReplace, NeverReplacesAndCopiesAcrossFileSystems) {
    tl::testing::TempDir dir;
    dir.Touch("a", "first");
    dir.Touch("b", "second");
    EXPECT_FALSE(MoveFileNoReplace(dir / "a", dir / "b"));
    EXPECT_EQ(tl::testing::ReadBytes(dir / "b").size(), 6u) << "the existing file is kept";
    EXPECT_TRUE(MoveFileNoReplace(dir / "a", dir / "c"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(ReadBytes(dir / "c").size(), 5u);

    // /dev/shm is a tmpfs on most Linux machines; a rename from there cannot work.
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    if (!fs::is_directory("/dev/shm", ec)) {
        GTEST_SKIP() << "no /dev/shm for a second file system";
    }
    struct stat here {};
    struct stat there {};
    ::stat(dir.Path().c_str(), &here);
    ::stat("/dev/shm", &there);
    // On a shared file system a plain rename would succeed and the copying would go untested, so
    // the test is skipped rather than passed.
    if (here.st_dev == there.st_dev) {
        GTEST_SKIP() << "the temporary folder and /dev/shm share a file system";
    }
    // The process id keeps test runs that happen at the same time from using each other's file.
    const std::string source = "/dev/shm/tarnlight-move-test-" + std::to_string(::getpid());
    // The odd 17 bytes leave a partial last chunk for a copy that works in power-of-two blocks, so
    // a lost tail would show.
    std::vector<std::uint8_t> content(3 * 1024 * 1024 + 17);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<std::uint8_t>(i * 7);
    }
    WriteBytes(source, content);
    EXPECT_EQ(MoveToNumberedName(source, dir / "output.mjpeg"), dir / "output_0000000.mjpeg");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(ReadBytes(dir / "output_0000000.mjpeg"), content);
    // Clears /dev/shm when the move failed and left the source behind; after a successful move
    // there is nothing to remove.
    fs::remove(source, ec);
}

TEST(MoveToNumberedName, TheVideoGetsTheModeOfANewFile) {
    // Streams are recorded private; the video in the user's folder is not.
    tl::testing::TempDir dir;
    // The umask belongs to the whole process. It is put back before the first ASSERT, so a failing
    // check cannot leave 027 in force for later tests.
    const mode_t before = ::umask(027);
    EXPECT_EQ(CurrentUmask(), 027u);
    StreamFile stream = CreateStreamFile(dir.Path().string());
    const std::string moved = MoveToNumberedName(stream.path, dir / "output.mjpeg");
    ::umask(before);
    struct stat st {};
    ASSERT_EQ(::stat(moved.c_str(), &st), 0);
    // A new file's 0666 without the umask bits 027 gives 0640, although the stream itself was
    // created as 0600.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A frame size and an outputframesize index, followed by the picture size and the JPEG quality
// expected from them.
struct PictureCase {
    int frameWidth;
    int frameHeight;
    int outputframesize;
    int width;
    int height;
    int quality;
};

class RecordingPicture : public ::testing::TestWithParam<PictureCase> {};

// Each picture pixel shows the frame pixel the nearest-neighbour rule names; a frame
// whose pixels all differ shows a wrong mapping at once.
TEST_P(RecordingPicture, HasTheOutputSizeAndQualityAndShowsTheStretchedFrame) {
    const PictureCase c = GetParam();
    Bitmap frame(c.frameWidth, c.frameHeight, PixelFormat::Bgr24);
    for (int y = 0; y < c.frameHeight; ++y) {
        for (int x = 0; x < c.frameWidth; ++x) {
            std::uint8_t* p = frame.ScanLine(y) + x * 3;
            // The column is spread over two bytes because frames are up to 1280 wide: x = 700
            // gives 188 in the first byte and 2 in the second.
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(x >> 8);
            p[2] = static_cast<std::uint8_t>(y);
        }
    }
    Bitmap picture;
    // 42 is the quality handed in. It comes back unchanged only where the frame is copied at its
    // own size; the scaled sizes return a quality of their own.
    EXPECT_EQ(MakeRecordingPicture(frame.View(), c.outputframesize, 42, picture), c.quality);
    ASSERT_EQ(picture.Width(), c.width);
    ASSERT_EQ(picture.Height(), c.height);
    // Mismatches are counted and checked once, since a wrong mapping at 5120 x 2880 could
    // otherwise report millions of failures.
    int wrong = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            // The division rounds down, so the source index stays inside the frame. Shrinking 1280
            // to 896 maps the last column 895 to 1278; stretching 640 to 1280 maps columns 0 and 1
            // both to 0.
            const int sx = static_cast<int>(static_cast<long long>(x) * c.frameWidth / c.width);
            const int sy = static_cast<int>(static_cast<long long>(y) * c.frameHeight / c.height);
            wrong += std::equal(picture.ScanLine(y) + x * 3, picture.ScanLine(y) + x * 3 + 3,
                                frame.ScanLine(sy) + sx * 3)
                         ? 0
                         : 1;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The 641 x 479 frame does not divide evenly into its output, so repeated pixels come in uneven
// runs and a rounding slip in the mapping would show.
INSTANTIATE_TEST_SUITE_P(
    OutputSizes, RecordingPicture,
    ::testing::Values(PictureCase{1280, 720, 1, 896, 504, 85},   // shrunk
                      PictureCase{640, 480, 3, 1280, 720, 75},   // 4:3 stretched to 16:9
                      PictureCase{641, 479, 7, 5120, 2880, 65},  // 5k keeps 65
                      PictureCase{47, 33, 0, 47, 33, 42},        // same as input: a copy
                      PictureCase{47, 33, 8, 47, 33, 42}));      // unknown index: a copy

}  // namespace
}  // namespace tl::camera
