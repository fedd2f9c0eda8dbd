/*
 * Exercises the WAV writer, the header reader and the header repair on real files in temporary
 * folders. Recordings are written through WavWriter, then checked twice: byte by byte at fixed
 * offsets, and through ReadWavInfo, so that a mistake shared by writer and reader still shows.
 * Crashes are imitated by leaving out Finish or by putting empty sizes back into the header, after
 * which RepairWavHeader has to restore the frame count from the file's length. Files of other
 * programs and malformed ones are put together chunk by chunk with Chunks and Fmt.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "audio/wav_file.h"
#include "common/error.h"
#include "support/temp_dir.h"

namespace tl::audio {
namespace {

using tl::testing::TempDir;

// A file that cannot be opened gives an empty vector, just like an empty file, so callers compare
// the size or the content.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncating matters where one path is used for several cases: no bytes of a longer earlier file
// stay behind. The temporary stream is closed at the end of the statement, so the caller can read
// the file at once.
void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The top byte is widened to unsigned before the shift, as a value of 0x80 or more shifted by 24
// would not fit a signed int. The caller must make sure that four bytes exist from `at`.
std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The header written: RIFF, a JUNK chunk kept for RF64's sizes, the format, the data's.
constexpr std::size_t kHeader = 12 + 36 + 24 + 8;

// The index counts single samples, not frames: in stereo, index 1999 is the second channel of
// frame 999, at byte 80 + 3998.
std::int16_t SampleAt(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    const std::size_t at = kHeader + 2 * index;
    return static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8);
}

// A header as another program might write it, chunk by chunk.
struct Chunks {
    std::vector<std::uint8_t> bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    // Writes `size` as given, even if the body is shorter or longer, which lets a case claim 16
    // bytes and deliver 4. The id must have at least four characters.
    Chunks& Add(const char* id, std::vector<std::uint8_t> body, std::uint32_t size) {
        bytes.insert(bytes.end(), id, id + 4);
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
        }
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    // Pads an odd body to an even length as RIFF demands, while the size keeps the unpadded
    // length, so it is taken before the padding: "abc" is stored as size 3 followed by four bytes.
    Chunks& Add(const char* id, std::vector<std::uint8_t> body) {
        const auto size = static_cast<std::uint32_t>(body.size());
        if (size % 2 != 0) {
            body.push_back(0);
        }
        return Add(id, std::move(body), size);
    }
};

// Builds the 16-byte body of a PCM format chunk, little-endian. Bits, channels and frame size are
// taken independently, so a case can make them contradict each other.
std::vector<std::uint8_t> Fmt(int tag, int channels, std::uint32_t rate, int bits, int align) {
    std::vector<std::uint8_t> f(16);
    const auto put = [&](std::size_t at, std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            f[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    put(0, static_cast<std::uint32_t>(tag), 2);
    put(2, static_cast<std::uint32_t>(channels), 2);
    put(4, rate, 4);
    put(8, rate * static_cast<std::uint32_t>(align), 4);
    put(12, static_cast<std::uint32_t>(align), 2);
    put(14, static_cast<std::uint32_t>(bits), 2);
    return f;
}

TEST(WavWriterTest, WritesSamplesAndSilenceInPlaceAndPatchesTheSizes) {
    TempDir dir;
    const std::string path = dir / "output_1.wav";
    std::vector<std::int16_t> samples(2 * 1000);
    // Even samples rise and odd ones fall (0, -1, 2, -3, ...), so swapped channels or a shift by
    // one sample cannot go unnoticed.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(i % 2 == 0 ? i : -static_cast<int>(i));
    }
    {
        // The frames add up as 1000 + 100 + 47 + 30 = 1177, cut back to 1147, then 53 of silence
        // make 1200.
        WavWriter writer(path, {44100, 2});
        ASSERT_EQ(writer.Write(samples.data(), 1000), 0);
        ASSERT_EQ(writer.WriteSilence(100), 0);
        ASSERT_EQ(writer.Write(samples.data(), 47), 0);
        ASSERT_EQ(writer.Write(samples.data(), 30), 0);
        ASSERT_EQ(writer.Truncate(1147), 0);    // the last 30 frames ran on past the end
        ASSERT_EQ(writer.WriteSilence(53), 0);  // silence at the very end: never written
        EXPECT_EQ(writer.Frames(), 1200);
        ASSERT_EQ(writer.Finish(), 0);
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    // A stereo frame takes 4 bytes. The closing silence counts in the length although no samples
    // were written for it.
    ASSERT_EQ(bytes.size(), kHeader + 1200 * 4);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // The RIFF size leaves out its own 8-byte chunk header: 80 - 8 + 4800 = 4872.
    EXPECT_EQ(Le32(bytes, 4), kHeader - 8 + 1200 * 4);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "JUNK");
    EXPECT_EQ(Le32(bytes, kHeader - 4), 1200u * 4);
    for (std::size_t i = 0; i < 2000; ++i) {
        ASSERT_EQ(SampleAt(bytes, i), samples[i]) << i;
    }
    for (std::size_t i = 2000; i < 2200; ++i) {
        ASSERT_EQ(SampleAt(bytes, i), 0) << i;
    }
    for (std::size_t i = 0; i < 94; ++i) {
        ASSERT_EQ(SampleAt(bytes, 2200 + i), samples[i]) << i;
    }
    // The 30 frames cut off by Truncate had been written from sample 2294 on, so zeros here show
    // that none of them survived under the silence.
    for (std::size_t i = 2294; i < 2400; ++i) {
        ASSERT_EQ(SampleAt(bytes, i), 0) << i;
    }
    WavInfo info;
    ASSERT_TRUE(ReadWavInfo(path, info));
    EXPECT_EQ(info.format.rate, 44100);
    EXPECT_EQ(info.format.channels, 2);
    EXPECT_EQ(info.dataOffset, static_cast<std::int64_t>(kHeader));
    EXPECT_EQ(info.frames, 1200);
}

TEST(WavWriterTest, NeverWritesOverOrThroughWhatIsThere) {
    TempDir dir;
    dir.Touch("taken.wav", "keep");
    EXPECT_THROW(WavWriter(dir / "taken.wav", {48000, 1}), Error);
    // The link points to a file that does not exist: an open that followed it would create
    // elsewhere.wav.
    std::filesystem::create_symlink(dir / "elsewhere.wav", dir / "link.wav");
    EXPECT_THROW(WavWriter(dir / "link.wav", {48000, 1}), Error);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.wav"));
    EXPECT_EQ(ReadAll(dir / "taken.wav").size(), 4u);
    EXPECT_THROW(WavWriter(dir / "odd.wav", {48000, 9}), Error);
    EXPECT_THROW(WavWriter(dir / "missing/folder.wav", {48000, 1}), Error);
}

// A recording cut short by a crash: the header still says "empty", the last frame was
// half written. The repair makes the sizes those of the whole frames the file holds.
TEST(WavRepairTest, SetsTheSizesFromTheLengthAndCutsAPartialFrame) {
    TempDir dir;
    const std::string path = dir / "output_7.wav";
    std::vector<std::int16_t> samples(2 * 1000, 1234);
    {
        WavWriter writer(path, {48000, 2});
        ASSERT_EQ(writer.Write(samples.data(), 1000), 0);
    }  // no Finish: the crash
    { std::ofstream(path, std::ios::binary | std::ios::app).write("\x01\x02\x03", 3); }
    WavInfo info;
    ASSERT_TRUE(ReadWavInfo(path, info));
    EXPECT_EQ(info.frames, 0);
    ASSERT_TRUE(RepairWavHeader(path));
    ASSERT_TRUE(ReadWavInfo(path, info));
    // Behind the header lie 4003 bytes: 1000 whole frames of 4 bytes, and 3 bytes of a partial one
    // that the repair cuts off.
    EXPECT_EQ(info.frames, 1000);
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    EXPECT_EQ(bytes.size(), kHeader + 4000);
    EXPECT_EQ(Le32(bytes, 4), kHeader - 8 + 4000);
    EXPECT_EQ(SampleAt(bytes, 1999), 1234);

    // Another program's file with a LIST chunk of odd length before the data.
    const std::string other = dir / "other.wav";
    Chunks chunks;
    chunks.Add("fmt ", Fmt(1, 1, 8000, 16, 2)).Add("LIST", {'a', 'b', 'c'}).Add("data", {}, 0);
    std::vector<std::uint8_t> file = chunks.bytes;
    // 601 bytes of sound: 300 mono frames and one stray byte.
    file.insert(file.end(), 2 * 300 + 1, 0x11);
    WriteAll(other, file);
    ASSERT_TRUE(RepairWavHeader(other));
    ASSERT_TRUE(ReadWavInfo(other, info));
    // RIFF header 12, format chunk 24, LIST chunk 8 + 3 + 1 of padding, data header 8: 56. Without
    // the padding the data would seem to start one byte early.
    EXPECT_EQ(info.dataOffset, 12 + 24 + 12 + 8);
    EXPECT_EQ(info.frames, 300);
    EXPECT_EQ(ReadAll(other).size(), static_cast<std::size_t>(info.dataOffset) + 600);
}

// Past 4 GiB (12.4 hours of 48 kHz mono) the file goes on as RF64, which ffmpeg reads:
// written, and mended after a crash. Silence is a hole: the test writes no 4 GiB.
TEST(WavRf64Test, ARecordingPast4GiBKeepsItsSoundAsRf64) {
    TempDir dir;
    const std::string path = dir / "output_2.wav";
    constexpr std::int64_t kFrames = (std::int64_t{1} << 31) + 1000;  // 4 GiB + 2000 bytes
    const std::vector<std::int16_t> tail(100, 1234);
    {
        WavWriter writer(path, {48000, 1});
        ASSERT_EQ(writer.WriteSilence(kFrames - 100), 0);
        ASSERT_EQ(writer.Write(tail.data(), 100), 0);
        ASSERT_EQ(writer.Finish(), 0);
    }
    // Reads just the header and the last sample, since loading the file whole would take over 4
    // GiB of memory.
    const auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        WavInfo info;
        ASSERT_TRUE(ReadWavInfo(path, info));
        EXPECT_EQ(info.frames, kFrames);
        EXPECT_EQ(std::filesystem::file_size(path), kHeader + 2 * kFrames);
        std::ifstream in(path, std::ios::binary);
        std::vector<char> head(kHeader);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        EXPECT_EQ(std::string(head.data(), 4), "RF64");
        EXPECT_EQ(std::string(head.data() + 12, 4), "ds64");
        in.seekg(static_cast<std::streamoff>(kHeader + 2 * (kFrames - 1)));
        char last[2] = {};
        in.read(last, 2);
        // Each char goes through an unsigned byte first: 1234 is 0x04D2, and where char is signed
        // a low byte of 0xD2 would be sign-extended and overwrite the high byte.
        EXPECT_EQ(static_cast<std::int16_t>(static_cast<std::uint8_t>(last[0]) |
                                            static_cast<std::uint8_t>(last[1]) << 8),
                  1234);
    };
    check("written");

    // A crash: the sizes say "empty" again, and the repair makes it RF64 from the length.
    {
        // Opening for both reading and writing keeps the content; opening for writing alone would
        // empty the file.
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        // The length is given because the text contains zero bytes. 0x48 is 72, the RIFF size of a
        // file with a header of 80 bytes and no sound.
        f.write("RIFF\x48\0\0\0WAVEJUNK", 16);
        f.seekp(static_cast<std::streamoff>(kHeader - 4));
        f.write("\0\0\0\0", 4);
    }
    WavInfo empty;
    ASSERT_TRUE(ReadWavInfo(path, empty));
    EXPECT_EQ(empty.frames, 0);
    ASSERT_TRUE(RepairWavHeader(path));
    check("repaired");

    // Cut back under 4 GiB, it is a RIFF file again.
    ASSERT_TRUE(RepairWavHeader(path, 1000));
    WavInfo small;
    ASSERT_TRUE(ReadWavInfo(path, small));
    EXPECT_EQ(small.frames, 1000);
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "JUNK");
}

TEST(WavRepairTest, RefusesWhatIsNotA16BitPcmWavFileAndLeavesItAlone) {
    TempDir dir;
    const std::vector<std::uint8_t> mono = Fmt(1, 1, 48000, 16, 2);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"RIFF alone", {'R', 'I', 'F', 'F'}},
        {"not WAVE",
         Chunks{{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}}.Add("data", {}).bytes},
        {"float samples", Chunks{}.Add("fmt ", Fmt(3, 1, 48000, 32, 4)).Add("data", {}).bytes},
        {"8-bit samples", Chunks{}.Add("fmt ", Fmt(1, 1, 48000, 8, 1)).Add("data", {}).bytes},
        {"no channels", Chunks{}.Add("fmt ", Fmt(1, 0, 48000, 16, 0)).Add("data", {}).bytes},
        {"nine channels", Chunks{}.Add("fmt ", Fmt(1, 9, 48000, 16, 18)).Add("data", {}).bytes},
        {"rate 0", Chunks{}.Add("fmt ", Fmt(1, 1, 0, 16, 2)).Add("data", {}).bytes},
        {"rate too high", Chunks{}.Add("fmt ", Fmt(1, 1, 400000, 16, 2)).Add("data", {}).bytes},
        {"frame size not the channels'",
         Chunks{}.Add("fmt ", Fmt(1, 2, 48000, 16, 2)).Add("data", {}).bytes},
        {"format chunk too short", Chunks{}.Add("fmt ", {1, 0, 1, 0}).Add("data", {}).bytes},
        {"format chunk cut off", Chunks{}.Add("fmt ", {1, 0, 1, 0}, 16).bytes},
        {"data before the format", Chunks{}.Add("data", {}).Add("fmt ", mono).bytes},
        {"no data chunk", Chunks{}.Add("fmt ", mono).bytes},
        {"a chunk claiming 4 GiB",
         Chunks{}.Add("fmt ", mono).Add("LIST", {}, 0xFFFFFFF0).Add("data", {}).bytes},
        {"a chunk too long to look past", Chunks{}
                                              .Add("fmt ", mono)
                                              .Add("LIST", std::vector<std::uint8_t>(5000))
                                              .Add("data", {})
                                              .bytes},
        {"RF64 without its sizes",
         [&] {
             Chunks c;
             // Turns "RIFF" into "RF64" in place. A data size of 0xFFFFFFFF refers the reader to a
             // ds64 chunk, and this file has none.
             c.bytes[1] = 'F';
             c.bytes[2] = '6';
             c.bytes[3] = '4';
             return c.Add("fmt ", mono).Add("data", {}, 0xFFFFFFFF).bytes;
         }()},
        {"two format chunks",
         Chunks{}.Add("fmt ", mono).Add("fmt ", Fmt(1, 2, 48000, 16, 4)).Add("data", {}).bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "bad.wav";
        WriteAll(path, c.bytes);
        WavInfo info;
        EXPECT_FALSE(ReadWavInfo(path, info));
        EXPECT_FALSE(RepairWavHeader(path));
        // Compared after the repair attempt, so a refusal that had already changed or shortened
        // the file would fail here.
        EXPECT_EQ(ReadAll(path), c.bytes);
    }

    // Not regular files: a FIFO must not hang the recovery at start, a link is not followed.
    const std::string good = dir / "good.wav";
    WavWriter(good, {48000, 1}).Finish();
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    std::filesystem::create_symlink(good, dir / "link.wav");
    for (const char* name : {"fifo.wav", "link.wav", "missing.wav", ""}) {
        SCOPED_TRACE(name);
        WavInfo info;
        EXPECT_FALSE(ReadWavInfo(dir / name, info));
        EXPECT_FALSE(RepairWavHeader(dir / name));
    }
    WavInfo info;
    // The link's target is itself a valid file, with no frames, so the link was refused for being
    // a link, and the attempts through it did no harm.
    EXPECT_TRUE(ReadWavInfo(good, info));
}

}  // namespace
}  // namespace tl::audio
