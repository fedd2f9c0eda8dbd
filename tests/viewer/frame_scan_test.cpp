// Frame scanning: the window rule at its edges, the walker, the start frame of playback,
// and the fast scan with its remembered offsets against the plain walk.
#include "viewer/frame_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/error.h"
#include "support/temp_dir.h"
#include "viewer/frame_scan_reference.h"
#include "viewer/stream_maker.h"

namespace tl::viewer {
namespace {

using testing::StreamMaker;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t W = FrameWindowSize;

struct CaseName {
    template <class Info>
    std::string operator()(const Info& testInfo) const {
        return testInfo.param.name;
    }
};

// ---------------------------------------------------------------------------------------
// FindFrameEnd on windows given byte by byte.

struct FindCase {
    const char* name;
    Bytes window;
    std::size_t from;
    std::optional<std::size_t> expected;
};

class FindFrameEndTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindFrameEndTest, FindsTheFirstMarkerAfterIndexZero) {
    const FindCase& c = GetParam();
    EXPECT_EQ(FindFrameEnd(c.window, c.from), c.expected);
    if (c.from <= 1) {
        EXPECT_EQ(reference::FindFrameEnd(c.window.data(), c.window.size()), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, FindFrameEndTest,
    ::testing::Values(FindCase{"Empty", {}, 1, std::nullopt},
                      FindCase{"OneByte", {0xFF}, 1, std::nullopt},
                      FindCase{"BareMarker", {0xFF, 0xD9}, 1, 1},
                      FindCase{"D9AtIndexZeroIsNoMarkerByte", {0xD9, 0x00}, 1, std::nullopt},
                      FindCase{"D9AtIndexZeroThenMarker", {0xD9, 0xD9, 0xFF, 0xD9}, 1, 3},
                      FindCase{"FromZeroActsAsFromOne", {0xD9, 0xFF, 0xD9}, 0, 2},
                      FindCase{"FFAtTheEndAlone", {0x00, 0x12, 0xFF}, 1, std::nullopt},
                      FindCase{"D9WithoutFF", {0x00, 0xD9, 0x01, 0xD9}, 1, std::nullopt},
                      FindCase{"ReversedPair", {0x00, 0xD9, 0xFF}, 1, std::nullopt},
                      FindCase{"RunOfFFs", {0xFF, 0xFF, 0xFF, 0xD9}, 1, 3},
                      FindCase{"OnlyTheFirstCounts", {0xFF, 0xD9, 0xFF, 0xD9}, 1, 1},
                      FindCase{"FromSkipsEarlierMarkers", {0xFF, 0xD9, 0xFF, 0xD9}, 2, 3},
                      FindCase{"FromLooksBackOneByte", {0x00, 0xFF, 0xD9, 0x00}, 2, 2},
                      FindCase{"FromPastTheEnd", {0xFF, 0xD9}, 2, std::nullopt}),
    CaseName());

// ---------------------------------------------------------------------------------------
// The window rule on files: counts, and the frames the walker delivers, in every way the
// library can reach them, against the plain walk.

// Checks every way of reading the file against the plain walk of its bytes.
void ExpectFramesAsPlainWalk(const std::string& path, const Bytes& bytes) {
    const std::vector<reference::Frame> expected = reference::Frames(bytes);
    const auto count = static_cast<std::int32_t>(expected.size());
    ASSERT_EQ(reference::WalkFile(path), count);

    FrameIndexCache countedFirst;
    FrameIndexCache walkedFirst;
    EXPECT_EQ(CountFrames(path, nullptr), count) << "without an index";
    EXPECT_EQ(CountFrames(path, &countedFirst), count) << "first count";
    EXPECT_EQ(CountFrames(path, &countedFirst), count) << "count from the index";

    auto walk = [&](FrameIndexCache* cache, const char* how) {
        SCOPED_TRACE(how);
        FrameWalker walker(path, cache);
        for (const reference::Frame& frame : expected) {
            ASSERT_FALSE(walker.AtEnd());
            const FrameRead read = walker.ReadNextFrame();
            ASSERT_TRUE(read.found);
            EXPECT_EQ(read.number, walker.FrameNumber());
            ASSERT_EQ(read.bytes.size(), frame.length) << "frame " << read.number;
            EXPECT_TRUE(
                std::equal(read.bytes.begin(), read.bytes.end(), bytes.begin() + frame.offset));
        }
        const std::int64_t offset = walker.Offset();
        if (!walker.AtEnd()) {
            EXPECT_FALSE(walker.ReadNextFrame().found);
            EXPECT_EQ(walker.Offset(), offset);
            EXPECT_EQ(walker.FrameNumber(), count);
        }
    };
    walk(nullptr, "no index");
    walk(&walkedFirst, "index filled while walking");
    walk(&countedFirst, "index filled by counting");
    EXPECT_EQ(CountFrames(path, &walkedFirst), count) << "count after a walk";

    // Skipping to any frame lands where the plain walk does.
    for (FrameIndexCache* cache : {static_cast<FrameIndexCache*>(nullptr), &countedFirst}) {
        for (std::int32_t target : {1, 2, count / 2 + 1, count, count + 1, count + 5}) {
            FrameWalker walker(path, cache);
            const std::int32_t reached = walker.SkipTo(target);
            EXPECT_EQ(reached, std::max(0, std::min(target - 1, count)));
            const FrameRead read = walker.ReadNextFrame();
            if (target >= 1 && target <= count) {
                ASSERT_TRUE(read.found);
                EXPECT_EQ(read.number, target);
                EXPECT_EQ(walker.Offset() - static_cast<std::int64_t>(read.bytes.size()),
                          expected[static_cast<std::size_t>(target - 1)].offset);
            } else {
                EXPECT_FALSE(read.found);
            }
        }
    }
}

struct WindowCase {
    const char* name;
    std::vector<std::size_t> frames;
    std::size_t tail;
    std::int32_t expectedCount;
};

class WindowRuleTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowRuleTest, CountsAndWalksLikeThePlainWalk) {
    const WindowCase& c = GetParam();
    tl::testing::TempDir dir;
    StreamMaker maker;
    for (std::size_t length : c.frames) {
        maker.AddFrame(length);
    }
    maker.AddTail(c.tail);
    const std::string path = dir / "stream.mjpeg";
    maker.WriteTo(path);

    EXPECT_EQ(CountFrames(path, nullptr), c.expectedCount);
    ExpectFramesAsPlainWalk(path, maker.Bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Files, WindowRuleTest,
    ::testing::Values(
        WindowCase{"Empty", {}, 0, 0}, WindowCase{"NoMarkerAtAll", {}, 5000, 0},
        WindowCase{"ThreeFrames", {1000, 2000, 3000}, 0, 3},
        WindowCase{"UnfinishedFourthFrame", {1000, 2000, 3000}, 500, 3},
        WindowCase{"TwoByteFrames", {2, 2, 2, 2, 2}, 0, 5},
        WindowCase{"ManyFramesInOneWindow", std::vector<std::size_t>(300, 50), 1, 300},
        WindowCase{"FrameOfExactlyTheWindow", {W}, 0, 1},
        WindowCase{"FrameOneByteLongerThanTheWindow", {W + 1}, 0, 0},
        WindowCase{"LongFrameStopsCountingBeforeIt", {1000, W + 1, 1000}, 0, 1},
        WindowCase{"WindowSizedFrameAfterOthers", {100, W, 100}, 0, 3},
        WindowCase{"FrameOneByteShortOfTheWindow", {W - 1, 3}, 0, 2},
        WindowCase{"TailLongerThanTheWindow", {100}, W + 10, 1},
        // Markers across the edges of the library's reads.
        WindowCase{
            "MarkerAcrossFirstFrameRead", {256 * 1024 + 1, 256 * 1024, 256 * 1024 + 2}, 0, 3},
        WindowCase{"MarkerAcrossScanRead", {1024 * 1024 + 1, 1024 * 1024 - 1, 5}, 0, 3}),
    CaseName());

TEST(WindowRule, ByteAtWindowIndexZeroIsNeverAMarkersSecondByte) {
    tl::testing::TempDir dir;
    const std::string path = dir / "d9.mjpeg";
    // D9 D9 FF D9 | D9 FF D9 ...: a walk that took index 0 for a marker byte would split
    // differently.
    const Bytes bytes = {0xD9, 0xD9, 0xFF, 0xD9, 0xD9, 0xFF, 0xD9, 0xFF, 0xD9};
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    FrameWalker walker(path, nullptr);
    std::vector<std::size_t> lengths;
    for (FrameRead read = walker.ReadNextFrame(); read.found; read = walker.ReadNextFrame()) {
        lengths.push_back(read.bytes.size());
    }
    EXPECT_EQ(lengths, (std::vector<std::size_t>{4, 3, 2}));
    ExpectFramesAsPlainWalk(path, bytes);
}

// ---------------------------------------------------------------------------------------
// The walker and the start frame.

TEST(FrameWalker, ThreeFramesOfTheirExactLengthsThenRestart) {
    tl::testing::TempDir dir;
    StreamMaker maker;
    for (std::size_t length : {1000, 2000, 3000}) {
        maker.AddFrame(length);
    }
    const std::string path = dir / "three.mjpeg";
    maker.WriteTo(path);

    FrameWalker walker(path);
    for (int round = 0; round < 2; ++round) {
        std::vector<std::size_t> lengths;
        while (!walker.AtEnd()) {
            const FrameRead read = walker.ReadNextFrame();
            ASSERT_TRUE(read.found);
            EXPECT_EQ(read.number, static_cast<std::int32_t>(lengths.size()) + 1);
            EXPECT_EQ(read.bytes[read.bytes.size() - 2], 0xFF);
            EXPECT_EQ(read.bytes.back(), 0xD9);
            lengths.push_back(read.bytes.size());
        }
        EXPECT_EQ(lengths, (std::vector<std::size_t>{1000, 2000, 3000}));
        EXPECT_EQ(walker.Offset(), 6000);
        walker.Restart();
        EXPECT_EQ(walker.Offset(), 0);
        EXPECT_EQ(walker.FrameNumber(), 0);
    }
}

TEST(FrameWalker, SeesFramesAppendedWhileOpen) {
    tl::testing::TempDir dir;
    const std::string path = dir / "growing.mjpeg";
    StreamMaker first(1);
    first.AddFrame(700);
    first.AddFrame(800);
    first.AddTail(300);  // the writer is half-way through frame 3
    first.WriteTo(path);

    FrameWalker walker(path);
    ASSERT_TRUE(walker.ReadNextFrame().found);
    ASSERT_TRUE(walker.ReadNextFrame().found);
    EXPECT_FALSE(walker.AtEnd());
    EXPECT_FALSE(walker.ReadNextFrame().found);
    EXPECT_EQ(walker.FrameNumber(), 2);

    StreamMaker rest(2);
    rest.AddBytes({0xFF, 0xD9});  // finishes frame 3
    rest.AddFrame(900);
    rest.AppendTo(path);
    const FrameRead third = walker.ReadNextFrame();
    ASSERT_TRUE(third.found);
    EXPECT_EQ(third.number, 3);
    EXPECT_EQ(third.bytes.size(), 302u);
    ASSERT_TRUE(walker.ReadNextFrame().found);
    EXPECT_TRUE(walker.AtEnd());
    EXPECT_EQ(CountFrames(path), 4);
}

TEST(FrameWalker, MissingFileIsAnErrorNamingIt) {
    tl::testing::TempDir dir;
    const std::string path = dir / "missing.mjpeg";
    try {
        FrameWalker walker(path);
        FAIL() << "opened a missing file";
    } catch (const tl::Error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
    }
    EXPECT_THROW(CountFrames(path), tl::Error);
}

struct TargetCase {
    const char* name;
    std::int32_t requested;
    std::int32_t knownCount;
    int framesInFile;  // when the start frame is asked for
    std::int32_t expected;
};

class TargetFrameTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetFrameTest, GivesTheFrameWherePlaybackStarts) {
    const TargetCase& c = GetParam();
    tl::testing::TempDir dir;
    const std::string path = dir / "target.mjpeg";
    // The file as it was opened (knownCount frames), counted through the shared index,
    // then grown to its present length.
    StreamMaker opened(3);
    for (int i = 0; i < std::min(c.knownCount, c.framesInFile); ++i) {
        opened.AddFrame(100 + static_cast<std::size_t>(i));
    }
    opened.WriteTo(path);
    ASSERT_EQ(CountFrames(path), std::min(c.knownCount, c.framesInFile));
    StreamMaker grown(4);
    for (int i = c.knownCount; i < c.framesInFile; ++i) {
        grown.AddFrame(200);
    }
    grown.AppendTo(path);

    EXPECT_EQ(TargetFrame(c.requested, c.knownCount, path), c.expected);
    EXPECT_EQ(TargetFrame(c.requested, c.knownCount, path, nullptr), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, TargetFrameTest,
    ::testing::Values(TargetCase{"ZeroOfEmptyFile", 0, 0, 0, 1},
                      TargetCase{"NegativeOfEmptyFile", -5, 0, 0, 1},
                      TargetCase{"BeyondEmptyFile", 3, 0, 0, 1}, TargetCase{"Zero", 0, 10, 10, 1},
                      TargetCase{"Negative", -5, 10, 10, 1}, TargetCase{"Within", 7, 10, 10, 7},
                      TargetCase{"Last", 10, 10, 10, 10},
                      TargetCase{"BeyondGrownFile", 150, 100, 120, 120},
                      TargetCase{"BeyondUnchangedFile", 150, 100, 100, 100},
                      TargetCase{"WithinGrownFileIsNotRecounted", 90, 100, 120, 90}),
    CaseName());

// ---------------------------------------------------------------------------------------
// Random streams: real JPEGs, frames dense in near-markers, lengths near the window size.

TEST(FastScan, AgreesWithThePlainWalkOnRandomStreams) {
    std::mt19937 rng(20261215);
    for (int stream = 0; stream < 12; ++stream) {
        SCOPED_TRACE("stream " + std::to_string(stream));
        tl::testing::TempDir dir;
        StreamMaker maker(static_cast<std::uint32_t>(rng()));
        std::uniform_int_distribution<int> kind(0, 9);
        std::uniform_int_distribution<std::size_t> small(2, 5000);
        std::uniform_int_distribution<std::size_t> nearWindow(W - 3, W + 2);
        std::uniform_int_distribution<int> side(8, 80);
        const int frames = std::uniform_int_distribution<int>(0, 40)(rng);
        for (int i = 0; i < frames; ++i) {
            const int k = kind(rng);
            if (k < 4) {
                maker.AddJpeg(side(rng), side(rng));
            } else if (k < 9 || stream % 3 != 0) {
                maker.AddFrame(small(rng));
            } else {
                maker.AddFrame(nearWindow(rng));
            }
        }
        if (stream % 2 == 1) {
            maker.AddTail(small(rng));
        }
        const std::string path = dir / "random.mjpeg";
        maker.WriteTo(path);
        ExpectFramesAsPlainWalk(path, maker.Bytes());
    }
}

// ---------------------------------------------------------------------------------------
// The index: seeking reads only the frame sought, and a changed file is never read through
// a stale index.

struct SeekCase {
    const char* name;
    std::size_t firstLength;  // frame k (from 0) is firstLength + k bytes long
    int frames;
    // Bytes a seek may read besides the frame itself, whatever the frame's number.
    std::uint64_t extra;
};

class SeekTest : public ::testing::TestWithParam<SeekCase> {};

// A frame of a real recording (several KiB or more) has its end marked in the index: a
// seek reads the two bytes before it (the end marker of the frame before, to catch a stale
// index) and the frame. Smaller frames cost a short scan from the mark before them.
TEST_P(SeekTest, SeekingToAnyFrameOfACountedFileReadsLittleMoreThanThatFrame) {
    const SeekCase& c = GetParam();
    tl::testing::TempDir dir;
    StreamMaker maker;
    for (int i = 0; i < c.frames; ++i) {
        maker.AddFrame(c.firstLength + static_cast<std::size_t>(i));
    }
    const std::string path = dir / "seek.mjpeg";
    maker.WriteTo(path);
    FrameIndexCache cache;
    ASSERT_EQ(CountFrames(path, &cache), c.frames);

    for (std::int32_t target : {1, 2, c.frames / 2, c.frames - 1, c.frames}) {
        FrameWalker walker(path, &cache);
        ASSERT_EQ(walker.SkipTo(target), target - 1);
        const FrameRead read = walker.ReadNextFrame();
        ASSERT_TRUE(read.found);
        EXPECT_EQ(read.number, target);
        EXPECT_EQ(read.bytes.size(), c.firstLength + static_cast<std::size_t>(target - 1));
        const std::uint64_t check = target > 1 ? 2 : 0;
        EXPECT_LE(walker.BytesRead(), read.bytes.size() + check + c.extra) << "frame " << target;
        EXPECT_GE(walker.BytesRead(), read.bytes.size()) << "frame " << target;
    }
    // Without the index the same seek scans every byte before the frame.
    FrameWalker plain(path, nullptr);
    plain.SkipTo(c.frames);
    EXPECT_GE(plain.BytesRead(), static_cast<std::uint64_t>(plain.Offset()));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SeekTest,
    ::testing::Values(SeekCase{"RecordingSized", 20000, 200, 0},
                      SeekCase{"AtTheMarkSpacing", FrameIndex::kMarkSpacing, 100, 0},
                      // Frames below the spacing: the scan from the mark before the frame
                      // reads its first piece of 16 KiB, then the frame is searched for.
                      SeekCase{"Small", 3000, 200, 16 * 1024 + 256 * 1024}),
    CaseName());

// A file of two-byte frames: an index with an entry per frame would take four times the
// file's size. The index stays a small fraction of the file, and every frame is still
// reached exactly.
TEST(FrameIndex, MemoryIsASmallFractionOfTheFileEvenForTwoByteFrames) {
    tl::testing::TempDir dir;
    const std::string path = dir / "markers.mjpeg";
    constexpr std::int32_t kFrames = 2 * 1024 * 1024;
    {
        Bytes bytes;
        bytes.reserve(2 * static_cast<std::size_t>(kFrames));
        for (std::int32_t i = 0; i < kFrames; ++i) {
            bytes.push_back(0xFF);
            bytes.push_back(0xD9);
        }
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    FrameIndexCache cache;
    ASSERT_EQ(CountFrames(path, &cache), kFrames);
    for (std::int32_t target : {1, 2, 4097, 4098, 1'000'001, kFrames - 1, kFrames}) {
        FrameWalker walker(path, &cache);
        ASSERT_EQ(walker.SkipTo(target), target - 1);
        EXPECT_EQ(walker.Offset(), 2 * static_cast<std::int64_t>(target - 1)) << target;
        EXPECT_LE(walker.BytesRead(), 64u * 1024) << target;
        const FrameRead read = walker.ReadNextFrame();
        ASSERT_TRUE(read.found);
        EXPECT_EQ(read.number, target);
        EXPECT_EQ(read.bytes.size(), 2u);
    }

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::shared_ptr<FrameIndex> index = cache.IndexFor(fd, StateOf(fd));
    ::close(fd);
    ASSERT_EQ(index->KnownFrames(), kFrames);
    EXPECT_LE(index->MemoryBytes(), 2 * static_cast<std::size_t>(kFrames) / 200);
}

struct ChangeCase {
    const char* name;
    // Changes the counted file; returns the bytes it holds afterwards.
    Bytes (*change)(const std::string& path, const Bytes& before);
};

Bytes Frames(std::uint32_t seed, std::initializer_list<std::size_t> lengths, std::size_t tail = 0) {
    StreamMaker maker(seed);
    for (std::size_t length : lengths) {
        maker.AddFrame(length);
    }
    maker.AddTail(tail);
    return maker.Bytes();
}

void Write(const std::string& path, const Bytes& bytes, std::ios::openmode mode) {
    std::ofstream(path, std::ios::binary | mode)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

const std::initializer_list<std::size_t> kBefore = {5000, 6000, 7000, 8000, 9000};

class IndexInvalidationTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(IndexInvalidationTest, ChangedFileReadsAsItIsNow) {
    tl::testing::TempDir dir;
    const std::string path = dir / "changing.mjpeg";
    const Bytes before = Frames(10, kBefore, 100);
    Write(path, before, std::ios::trunc);
    FrameIndexCache cache;
    ASSERT_EQ(CountFrames(path, &cache), 5);
    {
        FrameWalker walker(path, &cache);
        walker.SkipTo(6);
    }

    const Bytes after = GetParam().change(path, before);
    const std::vector<reference::Frame> expected = reference::Frames(after);
    // Seeks straight after the change go through the index as it was; seeks after the
    // walk below through the index as the walk left it.
    const auto expectSeeks = [&](const char* when) {
        for (std::int32_t target = 1; target <= static_cast<std::int32_t>(expected.size());
             ++target) {
            FrameWalker seeker(path, &cache);
            seeker.SkipTo(target);
            EXPECT_EQ(seeker.Offset(), expected[static_cast<std::size_t>(target - 1)].offset)
                << "frame " << target << ", " << when;
        }
    };
    EXPECT_EQ(CountFrames(path, &cache), static_cast<std::int32_t>(expected.size()));
    expectSeeks("before a walk");
    FrameWalker walker(path, &cache);
    for (const reference::Frame& frame : expected) {
        const FrameRead read = walker.ReadNextFrame();
        ASSERT_TRUE(read.found);
        ASSERT_EQ(read.bytes.size(), frame.length) << "frame " << read.number;
        EXPECT_TRUE(std::equal(read.bytes.begin(), read.bytes.end(), after.begin() + frame.offset));
    }
    EXPECT_FALSE(walker.ReadNextFrame().found);
    expectSeeks("after a walk");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, IndexInvalidationTest,
    ::testing::Values(
        ChangeCase{"ReplacedUnderTheSameName",
                   [](const std::string& path, const Bytes&) {
                       const Bytes now = Frames(11, {3000, 4000, 12000, 2, 9000, 5000});
                       Write(path + ".new", now, std::ios::trunc);
                       std::filesystem::rename(path + ".new", path);
                       return now;
                   }},
        ChangeCase{"ShrunkInPlace",
                   [](const std::string& path, const Bytes&) {
                       const Bytes now = Frames(12, {2500, 2500, 2500});
                       Write(path, now, std::ios::trunc);
                       return now;
                   }},
        ChangeCase{"RewrittenAtTheSameSize",
                   [](const std::string& path, const Bytes& before) {
                       const auto when = std::filesystem::last_write_time(path);
                       StreamMaker maker(13);
                       maker.AddFrame(before.size() - 1000);
                       maker.AddFrame(1000);
                       Write(path, maker.Bytes(), std::ios::trunc);
                       std::filesystem::last_write_time(path, when + std::chrono::seconds(5));
                       return maker.Bytes();
                   }},
        ChangeCase{"RewrittenAtTheSameSizeAndTime",
                   [](const std::string& path, const Bytes& before) {
                       // Two writes within one tick of the file system's clock: only the
                       // bytes tell.
                       const auto when = std::filesystem::last_write_time(path);
                       StreamMaker maker(14);
                       maker.AddFrame(before.size() - 30000);
                       maker.AddFrame(30000);
                       Write(path, maker.Bytes(), std::ios::trunc);
                       std::filesystem::last_write_time(path, when);
                       return maker.Bytes();
                   }},
        ChangeCase{"MiddleRewrittenKeepingSizeTimeAndBothEnds",
                   [](const std::string& path, const Bytes& before) {
                       // Frame 2's end marker moves 2000 bytes later, into frame 3; the
                       // hashed bytes at both ends and the frame count stay. A seek that
                       // trusted the index would land in the middle of the new frame 2.
                       const auto when = std::filesystem::last_write_time(path);
                       Bytes now = before;
                       const std::size_t end2 = 5000 + 6000;
                       now[end2 - 2] = 0x00;
                       now[end2 - 1] = 0x00;
                       now[end2 + 1998] = 0xFF;
                       now[end2 + 1999] = 0xD9;
                       Write(path, now, std::ios::trunc);
                       std::filesystem::last_write_time(path, when);
                       return now;
                   }},
        ChangeCase{"UnfinishedFrameFinishedKeepingSizeAndTime",
                   [](const std::string& path, const Bytes& before) {
                       // The unfinished frame after the last known end gets its end
                       // marker: one frame more, with the file's first bytes and those
                       // around the last known end unchanged.
                       const auto when = std::filesystem::last_write_time(path);
                       Bytes now = before;
                       now[before.size() - 50] = 0xFF;
                       now[before.size() - 49] = 0xD9;
                       Write(path, now, std::ios::trunc);
                       std::filesystem::last_write_time(path, when);
                       return now;
                   }},
        ChangeCase{"GrownByAppending",
                   [](const std::string& path, const Bytes& before) {
                       // The unfinished frame is finished, two more follow.
                       Bytes more = {0xFF, 0xD9};
                       const Bytes extra = Frames(15, {4000, 3000}, 50);
                       more.insert(more.end(), extra.begin(), extra.end());
                       Write(path, more, std::ios::app);
                       Bytes now = before;
                       now.insert(now.end(), more.begin(), more.end());
                       return now;
                   }},
        ChangeCase{"GrownByRewriting",
                   [](const std::string& path, const Bytes&) {
                       const Bytes now =
                           Frames(16, {4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000});
                       Write(path, now, std::ios::trunc);
                       return now;
                   }}),
    CaseName());

}  // namespace
}  // namespace tl::viewer
