// What becomes of a recording: the rate and the ffmpeg arguments, the numbered names,
// the fallback when the conversion fails, recovery of streams a crash left behind, and a
// real ffmpeg run whose MP4 must last as long as the recording.
#include "camera/video_finishing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "audio/wav_file.h"
#include "camera/frame_writer.h"
#include "camera/stream_file.h"
#include "common/paths.h"
#include "stream_test_support.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tl::camera {
namespace {

namespace fs = std::filesystem;
using tl::testing::MarkedPicture;
using tl::testing::Range;
using tl::testing::ReadBytes;
using tl::testing::StreamNumbers;
using tl::testing::WriteBytes;

TEST(LastLines, TakesTheLastNonBlankLines) {
    EXPECT_EQ(LastLines("", 3), "");
    EXPECT_EQ(LastLines("\n \n", 3), "");
    EXPECT_EQ(LastLines("one", 3), "one");
    EXPECT_EQ(LastLines("one\ntwo\nthree\nfour\n\n", 2), "three\nfour");
    EXPECT_EQ(LastLines("one\ntwo\n", 5), "one\ntwo");
    EXPECT_EQ(LastLines("\nlast\n", 1), "last");
}

TEST(FinishingBitrate, CountsTheUnsetValueAsTheDialogsDefault) {
    EXPECT_EQ(FinishingBitrate(-1), 2400);
    EXPECT_EQ(FinishingBitrate(2400), 2400);
    EXPECT_EQ(FinishingBitrate(8000), 8000);
}

TEST(FfmpegArguments, GiveTheRateForInputAndOutputAndPathsAsTheyAre) {
    const std::vector<std::string> expected = {"-hide_banner",
                                               "-nostdin",
                                               "-nostats",
                                               "-loglevel",
                                               "error",
                                               "-progress",
                                               "pipe:1",
                                               "-framerate",
                                               "30",
                                               "-i",
                                               "/tmp/tarnlight-0/recording_ab \"c\".mjpeg",
                                               "-y",
                                               "-b:v",
                                               "2400k",
                                               "-c:v",
                                               "libx264",
                                               "-r",
                                               "30",
                                               "/home/u/Videos/output_0000000.mp4"};
    EXPECT_EQ(FfmpegArguments("/tmp/tarnlight-0/recording_ab \"c\".mjpeg", 2400, {30, 1},
                              "/home/u/Videos/output_0000000.mp4"),
              expected);
    // A fractional rate goes to ffmpeg as the fraction, never rounded.
    const auto ntsc = FfmpegArguments("in.mjpeg", 2400, {30000, 1001}, "out.mp4");
    EXPECT_EQ(ntsc[8], "30000/1001");
    EXPECT_EQ(ntsc[17], "30000/1001");
}

// The sound file is a second input; its AAC has 128 kbit/s for each pair of channels, and
// the shorter of picture and (padded) sound ends the video: the pictures.
TEST(FfmpegArguments, TakeTheSoundBesideTheStreamAsAac) {
    const std::vector<std::string> args =
        FfmpegArguments("in.mjpeg", 800, {30, 1}, "out.mp4", "in sound.wav", 1);
    const auto after = [&](const std::string& option) {
        const auto it = std::find(args.begin(), args.end(), option);
        return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
    };
    const auto inputs = std::count(args.begin(), args.end(), "-i");
    EXPECT_EQ(inputs, 2);
    EXPECT_EQ(args[std::find(args.begin(), args.end(), "in sound.wav") - args.begin() - 1], "-i");
    EXPECT_EQ(after("-c:a"), "aac");
    EXPECT_EQ(after("-b:a"), "128k");
    EXPECT_EQ(after("-af"), "apad");
    EXPECT_NE(std::find(args.begin(), args.end(), "-shortest"), args.end());
    EXPECT_EQ(args.back(), "out.mp4");
    EXPECT_EQ(FfmpegArguments("in.mjpeg", 800, {30, 1}, "out.mp4", "s.wav", 2), [&] {
        auto stereo = args;
        std::replace(stereo.begin(), stereo.end(), std::string("in sound.wav"),
                     std::string("s.wav"));
        return stereo;
    }());
    EXPECT_EQ(StreamSoundPath("/x/recording_abcdef.mjpeg"), "/x/recording_abcdef.wav");
}

TEST(ResultNames, CountFromZeroWithSevenDigitsAndSkipTakenNames) {
    tl::testing::TempDir videos;
    const std::string v = videos.Path().string();
    EXPECT_EQ(ResultPath(v, false, true), videos / "output_0000000.mp4");
    EXPECT_EQ(ResultPath(v, true, true), videos / "output_motion_0000000.mp4");
    EXPECT_EQ(ResultPath(v, false, false), videos / "output_0000000.mjpeg");
    EXPECT_EQ(ResultPath(v, true, false), videos / "output_motion_0000000.mjpeg");
    EXPECT_EQ(RecordingPath(v, false, 12, ".ffmpeg.log"), videos / "output_0000012.ffmpeg.log");
    videos.Touch("output_0000000.mp4");
    videos.Touch("output_0000001.mp4");
    EXPECT_EQ(ResultPath(v, false, true), videos / "output_0000002.mp4");
    EXPECT_EQ(ResultPath(v, true, true), videos / "output_motion_0000000.mp4");
}

// One number for all the files of a recording: a stream never sits beside an unrelated
// video, log or sound of the same number.
TEST(ResultNames, TakeTheFirstNumberFreeForEveryFileARecordingMayLeave) {
    tl::testing::TempDir videos;
    const std::string v = videos.Path().string();
    videos.Touch("output_0000000.mp4");
    videos.Touch("output_0000001.wav");
    videos.Touch("output_0000002.ffmpeg.log");
    fs::create_symlink(videos / "elsewhere", videos / "output_0000003.mjpeg");  // dangling
    videos.Touch("output_motion_0000000.mjpeg");
    for (const bool mp4 : {false, true}) {
        EXPECT_EQ(ResultPath(v, false, mp4),
                  videos / (mp4 ? "output_0000004.mp4" : "output_0000004.mjpeg"));
        EXPECT_EQ(ResultPath(v, true, mp4),
                  videos / (mp4 ? "output_motion_0000001.mp4" : "output_motion_0000001.mjpeg"));
    }
    EXPECT_EQ(FreeRecordingNumber(v, false, 5), 5);
    // A file moved in while a name was taken goes to the next free number.
    const std::string stream = videos / "stream";
    videos.Touch("stream", "pictures");
    EXPECT_EQ(MoveToRecordingName(stream, v, false, ".mjpeg"), videos / "output_0000004.mjpeg");
    EXPECT_FALSE(fs::exists(stream));
}

TEST(WriteNewFile, NeverReplacesAFileNorFollowsALink) {
    tl::testing::TempDir dir;
    EXPECT_TRUE(WriteNewFile(dir / "new.log", "said"));
    EXPECT_EQ(ReadBytes(dir / "new.log"), (std::vector<std::uint8_t>{'s', 'a', 'i', 'd'}));
    dir.Touch("taken.log", "kept");
    EXPECT_FALSE(WriteNewFile(dir / "taken.log", "over it"));
    EXPECT_EQ(ReadBytes(dir / "taken.log"), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
    fs::create_symlink(dir / "target", dir / "link.log");
    EXPECT_FALSE(WriteNewFile(dir / "link.log", "through it"));
    EXPECT_FALSE(fs::exists(dir / "target"));
}

TEST(FfmpegProgress, AdvancesOnlyWhenTheFrameCountOrTheOutputTimeGrows) {
    FfmpegProgress progress;
    // Pieces cut anywhere, as a pipe delivers them.
    EXPECT_FALSE(progress.Feed("frame=0\nfps=0.00\nout_time_us=N/A\nprogr"));
    EXPECT_FALSE(progress.Feed("ess=continue\n"));
    EXPECT_TRUE(progress.Feed("frame=12\nout_time_us=400000\nprogress=continue\n"));
    EXPECT_EQ(progress.Frames(), 12);
    EXPECT_EQ(progress.OutTimeUs(), 400000);
    // An ffmpeg that hangs still reports, with the same values.
    EXPECT_FALSE(progress.Feed("frame=12\nout_time_us=400000\nprogress=continue\n"));
    EXPECT_FALSE(progress.Feed("frame=12\r\nout_time_us=-5\nbitrate=900kbits/s\n"));
    EXPECT_TRUE(progress.Feed("frame=12\nout_time_ms=433333\n")) << "the time alone grew";
    EXPECT_FALSE(progress.Feed("fram"));
    EXPECT_TRUE(progress.Feed("e=13\n"));
    EXPECT_FALSE(progress.Ended());
}

TEST(FfmpegProgress, TheEndOfTheReportIsProgress) {
    FfmpegProgress progress;
    EXPECT_TRUE(progress.Feed("frame=30\nprogress=end\n"));
    EXPECT_TRUE(progress.Ended());
    EXPECT_EQ(progress.Frames(), 30);
    EXPECT_FALSE(progress.Feed("progress=end\n"));
    std::string junk(100000, 'x');  // no report: nothing is kept of it without end
    EXPECT_FALSE(progress.Feed(junk));
    EXPECT_TRUE(progress.Feed("\nframe=31\n"));
}

TEST(RecoveredStreamRate, IsTheRateKeptBesideTheStreamElseTheTableRateElse30) {
    tl::testing::TempDir dir;
    const std::string stream = dir / "recording_abcdef.mjpeg";
    EXPECT_EQ(RecoveredStreamRate(stream, 0), (FrameRate{30, 1}));
    EXPECT_EQ(RecoveredStreamRate(stream, 4), (FrameRate{15, 1}));
    WriteStreamRate(stream, {24, 1});
    EXPECT_TRUE(fs::exists(dir / "recording_abcdef.rate"));
    EXPECT_EQ(RecoveredStreamRate(stream, 4), (FrameRate{24, 1}));
    // A rate with a fraction comes back whole; what is no rate gives way to the table.
    const struct {
        const char* text;
        FrameRate rate;
    } kept[] = {{"30000/1001\n", {30000, 1001}},
                {"29700/1000", {29700, 1000}},
                {"30/0\n", {30, 1}},
                {"abc", {30, 1}},
                {"99999999999", {30, 1}},
                {"", {30, 1}}};
    for (const auto& k : kept) {
        const std::string text(k.text);
        tl::testing::WriteBytes(dir / "recording_abcdef.rate",
                                std::vector<std::uint8_t>(text.begin(), text.end()));
        EXPECT_EQ(RecoveredStreamRate(stream, 6), k.rate) << k.text;
    }
    EXPECT_FALSE(ReadStreamRate(dir / "recording_other.mjpeg").Valid());
    RemoveStreamSidecars(stream);
    EXPECT_FALSE(fs::exists(dir / "recording_abcdef.rate"));
}

class Finishing : public ::testing::Test {
  protected:
    void SetUp() override {
        videos_ = temp_ / "Videos";  // missing on purpose: made by the first video
        stream_ = temp_ / "recording_x.mjpeg";
        WriteBytes(stream_, EncodeJpeg(MarkedPicture(3).View(), 80));
    }

    tl::testing::TempDir temp_;
    std::string videos_;
    std::string stream_;
};

TEST_F(Finishing, SuccessfulConversionMovesTheMp4IntoTheVideosAndRemovesTheStream) {
    const std::string partial = StreamSidecarPath(stream_, ".mp4");
    WriteBytes(partial, {1, 2, 3});
    WriteStreamRate(stream_, {15, 1});
    fs::create_directories(videos_);
    WriteBytes(JoinPath(videos_, "output_0000000.mjpeg"), {9});
    const FinishOutcome outcome = CompleteConversion(true, partial, stream_, videos_, false);
    EXPECT_EQ(outcome.kind, FinishOutcome::Kind::Converted);
    EXPECT_EQ(outcome.path, JoinPath(videos_, "output_0000001.mp4"));
    EXPECT_EQ(ReadBytes(outcome.path), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(outcome.statusText.empty());
    EXPECT_FALSE(fs::exists(stream_));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(StreamSidecarPath(stream_, ".rate")));
}

// Whatever ffmpeg wrote goes when it failed, also a part of a video: nothing but the
// whole stream is left to be taken for the recording.
TEST_F(Finishing, FailedConversionRemovesWhatFfmpegWroteAndMovesTheStream) {
    struct Case {
        const char* what;
        bool ffmpegSucceeded;
        int mp4Bytes;  // -1: no MP4 at all
        bool motion;
        const char* name;
    };
    const Case cases[] = {
        {"ffmpeg could not be started", false, -1, false, "output_0000000.mjpeg"},
        {"exit 0 but an empty MP4", true, 0, true, "output_motion_0000000.mjpeg"},
        {"exit 0 but no MP4", true, -1, false, "output_0000001.mjpeg"},
        {"an error after writing part of the MP4", false, 100, false, "output_0000002.mjpeg"},
    };
    const std::string partial = StreamSidecarPath(stream_, ".mp4");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(stream_, EncodeJpeg(MarkedPicture(3).View(), 80));
        if (c.mp4Bytes >= 0) {
            WriteBytes(partial, std::vector<std::uint8_t>(static_cast<std::size_t>(c.mp4Bytes), 7));
        }
        const FinishOutcome outcome =
            CompleteConversion(c.ffmpegSucceeded, partial, stream_, videos_, c.motion);
        EXPECT_EQ(outcome.kind, FinishOutcome::Kind::MovedStream);
        EXPECT_EQ(outcome.path, JoinPath(videos_, c.name));
        EXPECT_EQ(StreamNumbers(outcome.path), std::vector<int>{3});
        EXPECT_FALSE(fs::exists(stream_));
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_NE(outcome.statusText.find(c.name), std::string::npos) << outcome.statusText;
        EXPECT_EQ(outcome.statusText.front(), ' ');
    }
    for (const auto& e : fs::directory_iterator(videos_)) {
        EXPECT_NE(e.path().extension(), ".mp4") << e.path();
    }
}

TEST_F(Finishing, AnErrorPrintedByFfmpegKeepsTheStreamAndItsOutputBesideIt) {
    const std::string partial = StreamSidecarPath(stream_, ".mp4");
    WriteBytes(partial, {1, 2, 3});
    std::string output = "[mjpeg @ 0x1] error 1\n";
    for (int i = 2; i <= 12; ++i) {
        output += "[mjpeg @ 0x1] error " + std::to_string(i) + "\n";
    }
    const FinishOutcome outcome =
        CompleteConversion(true, partial, stream_, videos_, false, output);
    EXPECT_EQ(outcome.kind, FinishOutcome::Kind::MovedStream);
    EXPECT_EQ(outcome.path, JoinPath(videos_, "output_0000000.mjpeg"));
    EXPECT_FALSE(fs::exists(partial)) << "an MP4 that may lack pictures is no video";
    EXPECT_FALSE(fs::exists(JoinPath(videos_, "output_0000000.mp4")));
    EXPECT_EQ(outcome.ffmpegLog, JoinPath(videos_, "output_0000000.ffmpeg.log"));
    const std::vector<std::uint8_t> log = ReadBytes(outcome.ffmpegLog);
    EXPECT_EQ(std::string(log.begin(), log.end()), output);
    EXPECT_EQ(outcome.ffmpegTail.substr(0, outcome.ffmpegTail.find('\n')), "[mjpeg @ 0x1] error 5");
    EXPECT_TRUE(outcome.ffmpegTail.ends_with("error 12"));
    EXPECT_EQ(outcome.statusText,
              " The video could not be converted; it is saved as output_0000000.mjpeg");

    // A full disk: the only folder ffmpeg writes in is named.
    WriteBytes(stream_, EncodeJpeg(MarkedPicture(3).View(), 80));
    const FinishOutcome full =
        CompleteConversion(true, partial, stream_, videos_, false,
                           "Error writing trailer of " + partial + ": No space left on device\n");
    EXPECT_EQ(full.statusText, " The video could not be converted (no space left in " + videos_ +
                                   "); it is saved as output_0000001.mjpeg");
}

TEST_F(Finishing, AConversionCutShortLeavesTheStreamForTheNextStart) {
    const std::string partial = StreamSidecarPath(stream_, ".mp4");
    WriteBytes(partial, {1, 2, 3});
    const FinishOutcome outcome = AbandonConversion(partial, stream_);
    EXPECT_EQ(outcome.kind, FinishOutcome::Kind::Kept);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(StreamNumbers(stream_), std::vector<int>{3});
    EXPECT_FALSE(fs::exists(videos_));
}

TEST_F(Finishing, AStreamWithoutPicturesIsRemovedAndNothingGoesToTheVideos) {
    WriteBytes(stream_, {});
    const FinishOutcome outcome = DiscardEmptyStream(stream_);
    EXPECT_EQ(outcome.kind, FinishOutcome::Kind::Empty);
    EXPECT_FALSE(fs::exists(stream_));
    EXPECT_FALSE(fs::exists(videos_));
    EXPECT_EQ(outcome.statusText, " Nothing was recorded");
}

// Without ffmpeg, or when it fails, the sound goes beside the stream under its number;
// converted, it is in the MP4 and its file goes with the stream.
TEST_F(Finishing, TheSoundGoesWithItsStreamUnderOneNumber) {
    const std::string sound = StreamSoundPath(stream_);
    const auto writeSound = [&] {
        audio::WavWriter wav(sound, {8000, 1});
        const std::vector<std::int16_t> samples(800, 100);
        EXPECT_EQ(wav.Write(samples.data(), 800), 0);
        EXPECT_EQ(wav.Finish(), 0);
    };
    fs::create_directories(videos_);
    WriteBytes(JoinPath(videos_, "output_0000000.wav"), {1});  // an older file's number
    writeSound();
    FinishOutcome moved = MoveStreamToVideos(stream_, videos_, false);
    EXPECT_EQ(moved.path, JoinPath(videos_, "output_0000001.mjpeg"));
    EXPECT_EQ(moved.soundPath, JoinPath(videos_, "output_0000001.wav"));
    audio::WavInfo info;
    ASSERT_TRUE(audio::ReadWavInfo(moved.soundPath, info));
    EXPECT_EQ(info.frames, 800);
    EXPECT_FALSE(fs::exists(sound));

    // A failed conversion: both kept, under the next number.
    WriteBytes(stream_, EncodeJpeg(MarkedPicture(3).View(), 80));
    writeSound();
    const std::string partial = StreamSidecarPath(stream_, ".mp4");
    FinishOutcome failed = CompleteConversion(false, partial, stream_, videos_, false);
    EXPECT_EQ(failed.path, JoinPath(videos_, "output_0000002.mjpeg"));
    EXPECT_EQ(failed.soundPath, JoinPath(videos_, "output_0000002.wav"));

    // Converted: the MP4 holds the sound.
    WriteBytes(stream_, EncodeJpeg(MarkedPicture(3).View(), 80));
    writeSound();
    EXPECT_TRUE(PlanConversion(stream_, videos_, {30, 1}, 800).sound);
    WriteBytes(partial, {1, 2, 3});
    FinishOutcome converted = CompleteConversion(true, partial, stream_, videos_, false);
    EXPECT_EQ(converted.path, JoinPath(videos_, "output_0000003.mp4"));
    EXPECT_TRUE(converted.soundPath.empty());
    EXPECT_FALSE(fs::exists(sound));

    // Nothing recorded: no sound either.
    WriteBytes(stream_, {});
    writeSound();
    DiscardEmptyStream(stream_);
    EXPECT_FALSE(fs::exists(sound));
}

TEST_F(Finishing, AStreamThatCannotBeMovedStaysAndSaysWhy) {
    temp_.Touch("Videos", "a file where the folder should be");
    const FinishOutcome outcome = MoveStreamToVideos(stream_, videos_, false);
    EXPECT_EQ(outcome.kind, FinishOutcome::Kind::MoveFailed);
    EXPECT_EQ(outcome.path, stream_);
    EXPECT_TRUE(fs::exists(stream_));
    EXPECT_FALSE(outcome.error.empty());
}

TEST(LossText, CountsLostAndDroppedFramesAndIsEmptyWithoutLoss) {
    WriterReport report;
    EXPECT_EQ(LossText(report), "");
    report.lost = 1;
    report.error = "Cannot write the recording (No space left on device)";
    report.dropped = 2;
    EXPECT_EQ(LossText(report),
              " 3 frames not recorded: 1 could not be written (Cannot write the recording (No "
              "space left on device)), 2 dropped because the writer fell behind");
    report.lost = 0;
    EXPECT_EQ(LossText(report), " 2 frames not recorded: 2 dropped because the writer fell behind");
}

// Where the sound has silence for what did not come, in whole seconds that cover it;
// silence that ends within the first quarter second is the microphone starting, not a loss.
TEST(SoundLossText, SaysWhereTheSoundIsMissingAndWhy) {
    const audio::SoundFormat mono{48000, 1};
    struct Case {
        const char* what;
        audio::SoundReport report;
        const char* text;
    };
    const auto with = [&](std::vector<audio::SoundGap> gaps, std::string problem) {
        audio::SoundReport report;
        report.format = mono;
        report.gaps = std::move(gaps);
        report.problem = std::move(problem);
        return report;
    };
    audio::SoundReport never;
    never.problem = "The sound server does not answer";
    const Case cases[] = {
        {"whole", with({}, ""), ""},
        {"no sound asked for", audio::SoundReport{}, ""},
        {"never any", never, " No sound: The sound server does not answer."},
        {"said but nothing lost", with({}, "The microphone was unplugged"),
         " Sound: The microphone was unplugged."},
        {"one gap, its seconds covered", with({{12 * 48000 + 100, 7 * 48000}}, ""),
         " Sound missing from 0:12 to 0:20."},
        {"past a minute, with why",
         with({{0, 24000}, {65 * 48000, 48000}}, "The microphone was unplugged"),
         " Sound missing from 0:00 to 0:01, from 1:05 to 1:06 (The microphone was unplugged)."},
        {"the microphone's start is no loss", with({{0, 9000}, {48000, 960}}, ""),
         " Sound missing from 0:01 to 0:02."},
        {"nor is it alone", with({{0, 9000}}, ""), ""},
        {"nor when its first blocks split it", with({{0, 834}, {900, 1451}}, ""), ""},
        {"a gap that runs on past the start is", with({{900, 24000}}, ""),
         " Sound missing from 0:00 to 0:01."},
        {"more than three",
         with(
             {{48000, 960}, {2 * 48000, 960}, {3 * 48000, 960}, {4 * 48000, 960}, {5 * 48000, 960}},
             ""),
         " Sound missing from 0:01 to 0:02, from 0:02 to 0:03, from 0:03 to 0:04 and 2 more "
         "times."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SoundLossText(c.report), c.text) << c.what;
    }
}

// A full disk stopped the pictures while the sound went on: the sound file ends with the
// last picture, what it says is missing only up to there; a sound no longer than the
// pictures is left as it is.
TEST(EndSoundWithPictures, CutsTheSoundThatRanOnPastTheLastPicture) {
    tl::testing::TempDir dir;
    const std::string path = dir / "output_0000004.wav";
    {
        audio::WavWriter wav(path, {8000, 1});
        const std::vector<std::int16_t> samples(8000, 100);
        EXPECT_EQ(wav.Write(samples.data(), 8000), 0);
        EXPECT_EQ(wav.WriteSilence(8000), 0);  // 1 s to 2 s
        EXPECT_EQ(wav.Write(samples.data(), 8000), 0);
        EXPECT_EQ(wav.WriteSilence(8000), 0);  // 3 s to 4 s
        EXPECT_EQ(wav.Finish(), 0);
    }
    audio::SoundReport written;
    written.path = path;
    written.format = {8000, 1};
    written.frames = 32000;
    written.gaps = {{8000, 8000}, {24000, 8000}};
    written.silenceFilled = 16000;

    // 45 pictures at 30 fps: 1.5 s.
    const audio::SoundReport cut = EndSoundWithPictures(written, 45, {30, 1});
    EXPECT_EQ(cut.frames, 12000);
    EXPECT_EQ(cut.framesTrimmed, 20000);
    ASSERT_EQ(cut.gaps.size(), 1u);
    EXPECT_EQ(cut.gaps[0].frames, 4000);
    EXPECT_EQ(cut.silenceFilled, 4000);
    audio::WavInfo info;
    ASSERT_TRUE(audio::ReadWavInfo(path, info));
    EXPECT_EQ(info.frames, 12000);
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), info.dataOffset + 12000 * 2);

    // As long as the pictures (a frame more is rounding), or longer: nothing changes.
    for (const long long pictures : {45LL, 46LL, 60LL}) {
        audio::SoundReport same = cut;
        same.frames = pictures == 46 ? 12267 : 12000;
        const audio::SoundReport kept = EndSoundWithPictures(same, pictures, {30, 1});
        EXPECT_EQ(kept.frames, same.frames) << pictures;
        EXPECT_EQ(kept.gaps.size(), 1u) << pictures;
    }
    ASSERT_TRUE(audio::ReadWavInfo(path, info));
    EXPECT_EQ(info.frames, 12000);
}

// The stream is locked from the moment it has its name, through the descriptor that made
// it: there is no moment in which recovery could take a new stream for a leftover.
TEST(RecoverLeftoverStreams, LeavesAStreamAloneFromItsCreationToTheEndOfItsRecording) {
    tl::testing::TempDir temp;
    const std::string folder = PrivateStreamFolder(temp.Path().string());
    EnsurePrivateFolder(folder);
    StreamFile live = CreateStreamFile(folder);
    ASSERT_TRUE(live.lock.Valid());
    UniqueFd other(::open(live.path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_NE(::flock(other.Get(), LOCK_EX | LOCK_NB), 0) << "locked as it is made";
    live.fd.Reset();  // the writer has closed it; the recording is being converted
    for (const bool convert : {false, true}) {
        EXPECT_TRUE(RecoverLeftoverStreams(folder, temp / "Videos", convert).empty());
    }
    EXPECT_TRUE(fs::exists(live.path));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{fs::path(live.path).filename().string()})
        << "nothing but the stream under its name";
}

TEST(RecoverLeftoverStreams, RemovesWhatACrashLeftBesideTheStreams) {
    tl::testing::TempDir temp;
    const std::string folder = PrivateStreamFolder(temp.Path().string());
    EnsurePrivateFolder(folder);
    // A crash while a stream was made, a conversion's part and a rate whose stream is
    // gone; a stream being made right now (locked) stays.
    WriteBytes(JoinPath(folder, ".new-recording_aaaaaa.mjpeg"), {});
    WriteBytes(JoinPath(folder, "recording_bbbbbb.mp4"), {1});
    WriteBytes(JoinPath(folder, "recording_cccccc.rate"), {'3', '0'});
    const std::string making = JoinPath(folder, ".new-recording_dddddd.mjpeg");
    WriteBytes(making, {});
    UniqueFd held(::open(making.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.Get(), LOCK_SH), 0);
    EXPECT_TRUE(RecoverLeftoverStreams(folder, temp / "Videos").empty());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{".new-recording_dddddd.mjpeg"});
}

// With ffmpeg set, a leftover is converted as a stopped recording is: it stays where it
// is, claimed, cut to whole pictures, with its rate and without what an ended conversion
// wrote.
TEST(RecoverLeftoverStreams, ClaimsEachForConversionWhenFfmpegIsSet) {
    tl::testing::TempDir temp;
    const std::string folder = PrivateStreamFolder(temp.Path().string());
    EnsurePrivateFolder(folder);
    std::vector<std::uint8_t> bytes = EncodeJpeg(MarkedPicture(1).View(), 80);
    const std::size_t whole = bytes.size();
    bytes.insert(bytes.end(), {0xFF, 0xD8, 0xFF});
    const std::string stream = JoinPath(folder, "recording_motion_eeeeee.mjpeg");
    WriteBytes(stream, bytes);
    WriteStreamRate(stream, {15, 1});
    WriteBytes(StreamSidecarPath(stream, ".mp4"), {0, 0, 0, 8});
    fs::create_directories(temp / "Videos");
    const std::string partial = PartialVideoPath(stream, temp / "Videos");
    WriteBytes(partial, {0, 0, 0, 8});

    const std::vector<RecoveredStream> recovered =
        RecoverLeftoverStreams(folder, temp / "Videos", true);
    ASSERT_EQ(recovered.size(), 1u);
    const RecoveredStream& r = recovered[0];
    EXPECT_EQ(r.from, stream);
    EXPECT_TRUE(r.to.empty());
    EXPECT_TRUE(r.motion);
    ASSERT_TRUE(r.claim && r.claim->Valid());
    EXPECT_EQ(fs::file_size(stream), whole);
    EXPECT_FALSE(fs::exists(StreamSidecarPath(stream, ".mp4")));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(RecoveredStreamRate(stream, 0), (FrameRate{15, 1}));
    EXPECT_TRUE(fs::is_empty(temp / "Videos"));
    EXPECT_EQ(RecoveryText(recovered), "") << "its conversion tells what became of it";
    // Claimed: no other recovery takes it while it is converted.
    EXPECT_TRUE(RecoverLeftoverStreams(folder, temp / "Videos", true).empty());
}

TEST(RecoverLeftoverStreams, MovesEachWithWholePicturesOnlyAndRemovesEmptyOnes) {
    tl::testing::TempDir temp;
    const std::string folder = PrivateStreamFolder(temp.Path().string());
    EnsurePrivateFolder(folder);
    const std::string videos = temp / "Videos";
    fs::create_directories(videos);
    temp.Touch("Videos/output_0000000.mjpeg", "an older video");

    // A crash in the middle of picture 3 of a recording, ...
    std::vector<std::uint8_t> crashed;
    for (int i = 0; i < 3; ++i) {
        const auto jpeg = EncodeJpeg(MarkedPicture(i).View(), 80);
        crashed.insert(crashed.end(), jpeg.begin(), jpeg.end());
    }
    const auto last = EncodeJpeg(MarkedPicture(3).View(), 80);
    crashed.insert(crashed.end(), last.begin(), last.begin() + 200);
    WriteBytes(JoinPath(folder, "recording_aaaaaa.mjpeg"), crashed);
    // ... a motion recording of one picture, one that had not finished its first picture,
    // and a file that is no stream.
    const auto one = EncodeJpeg(MarkedPicture(9).View(), 80);
    WriteBytes(JoinPath(folder, "recording_motion_cccccc.mjpeg"), one);
    WriteBytes(JoinPath(folder, "recording_bbbbbb.mjpeg"), {last.begin(), last.begin() + 50});
    WriteBytes(JoinPath(folder, "notes.txt"), {1, 2, 3});

    const std::vector<RecoveredStream> recovered = RecoverLeftoverStreams(folder, videos);
    ASSERT_EQ(recovered.size(), 3u);
    std::map<std::string, RecoveredStream> byName;
    for (const RecoveredStream& r : recovered) {
        EXPECT_TRUE(r.error.empty()) << r.error;
        byName[fs::path(r.from).filename().string()] = r;
    }
    const RecoveredStream& a = byName["recording_aaaaaa.mjpeg"];
    EXPECT_EQ(a.to, JoinPath(videos, "output_0000001.mjpeg"));
    EXPECT_EQ(a.bytesCut, 200u);
    EXPECT_EQ(StreamNumbers(a.to), Range(0, 3));
    const RecoveredStream& m = byName["recording_motion_cccccc.mjpeg"];
    EXPECT_EQ(m.to, JoinPath(videos, "output_motion_0000000.mjpeg"));
    EXPECT_EQ(m.bytesCut, 0u);
    EXPECT_EQ(ReadBytes(m.to), one);
    EXPECT_TRUE(byName["recording_bbbbbb.mjpeg"].removed);
    EXPECT_TRUE(byName["recording_bbbbbb.mjpeg"].to.empty());
    EXPECT_FALSE(fs::exists(JoinPath(folder, "recording_aaaaaa.mjpeg")));
    EXPECT_FALSE(fs::exists(JoinPath(folder, "recording_bbbbbb.mjpeg")));
    EXPECT_TRUE(fs::exists(JoinPath(folder, "notes.txt")));
    // Oldest first: the order in which they were written above.
    EXPECT_EQ(RecoveryText(recovered),
              " Recovered 2 unfinished recordings into the Videos folder: output_0000001.mjpeg, "
              "output_motion_0000000.mjpeg");
    EXPECT_EQ(RecoveryText({a}),
              " Recovered an unfinished recording into the Videos folder: output_0000001.mjpeg");

    EXPECT_TRUE(RecoverLeftoverStreams(folder, videos).empty()) << "nothing left the second time";
    EXPECT_EQ(RecoveryText({}), "");
}

// A crash leaves the sound file's header as it was made, with the sizes of an empty file:
// recovery mends it from its length and keeps it with its stream.
TEST(RecoverLeftoverStreams, MendsTheSoundOfAStreamAndKeepsThemTogether) {
    tl::testing::TempDir temp;
    const std::string folder = PrivateStreamFolder(temp.Path().string());
    EnsurePrivateFolder(folder);
    const std::string videos = temp / "Videos";
    fs::create_directories(videos);
    temp.Touch("Videos/output_0000000.mp4", "an older video");
    const auto crashedPair = [&](const std::string& name, int pictures) {
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < pictures; ++i) {
            const auto jpeg = EncodeJpeg(MarkedPicture(i).View(), 80);
            bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
        }
        WriteBytes(JoinPath(folder, name + ".mjpeg"), bytes);
        audio::WavWriter wav(JoinPath(folder, name + ".wav"), {48000, 2});
        const std::vector<std::int16_t> samples(2 * 4800, 7);
        EXPECT_EQ(wav.Write(samples.data(), 4800), 0);
        // no Finish: the program died
    };
    crashedPair("recording_aaaaaa", 2);
    crashedPair("recording_bbbbbb", 0);  // not one whole picture
    // The half of a frame a crash may cut off is left out.
    {
        std::ofstream tail(JoinPath(folder, "recording_aaaaaa.wav"),
                           std::ios::app | std::ios::binary);
        tail.write("\x01\x02", 2);
    }
    WriteBytes(JoinPath(folder, "recording_cccccc.wav"), {1, 2, 3});  // its stream is gone

    const std::vector<RecoveredStream> recovered = RecoverLeftoverStreams(folder, videos);
    ASSERT_EQ(recovered.size(), 2u);
    for (const RecoveredStream& r : recovered) {
        if (r.removed) {
            EXPECT_TRUE(r.soundTo.empty());
            continue;
        }
        EXPECT_EQ(r.to, JoinPath(videos, "output_0000001.mjpeg"));
        EXPECT_EQ(r.soundTo, JoinPath(videos, "output_0000001.wav"));
        audio::WavInfo info;
        ASSERT_TRUE(audio::ReadWavInfo(r.soundTo, info));
        EXPECT_EQ(info.format.rate, 48000);
        EXPECT_EQ(info.format.channels, 2);
        EXPECT_EQ(info.frames, 4800);
    }
    for (const char* gone :
         {"recording_aaaaaa.wav", "recording_bbbbbb.wav", "recording_cccccc.wav"}) {
        EXPECT_FALSE(fs::exists(JoinPath(folder, gone))) << gone;
    }

    // With ffmpeg the pair stays for the conversion, the sound mended already.
    crashedPair("recording_dddddd", 1);
    const std::vector<RecoveredStream> claimed = RecoverLeftoverStreams(folder, videos, true);
    ASSERT_EQ(claimed.size(), 1u);
    EXPECT_TRUE(claimed[0].claim);
    audio::WavInfo info;
    ASSERT_TRUE(audio::ReadWavInfo(JoinPath(folder, "recording_dddddd.wav"), info));
    EXPECT_EQ(info.frames, 4800);
    EXPECT_TRUE(PlanConversion(claimed[0].from, videos, {30, 1}, 800).sound);
}

// ---- The real ffmpeg ------------------------------------------------------------------

using tl::testing::Probed;
using tl::testing::ProgramRun;
using tl::testing::RunProgram;

class RealFfmpeg : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tl::testing::HaveFfmpeg()) {
            GTEST_SKIP() << "no ffmpeg at " << TL_FFMPEG;
        }
        folder_ = PrivateStreamFolder(temp_.Path().string());
        EnsurePrivateFolder(folder_);
        videos_ = temp_ / "Videos";
        fs::create_directories(videos_);
    }

    // A stream of `frames` pictures written by the writer's own appender.
    std::string Record(int frames) {
        StreamFile stream = CreateStreamFile(folder_);
        StreamAppender appender(stream.fd.Get());
        for (int i = 0; i < frames; ++i) {
            EXPECT_TRUE(appender.Append(MarkedPicture(i).View(), 80));
        }
        return stream.path;
    }

    tl::testing::TempDir temp_;
    std::string folder_;
    std::string videos_;
};

// 30 frames recorded at 15 fps last 2 s. Without the input rate ffmpeg would read them
// at 25 fps and the MP4 would last 1.2 s. ffmpeg writes beside the stream and reports its
// progress on standard output; the MP4 reaches the Videos folder only when whole.
TEST_F(RealFfmpeg, ConvertsARecordingToAnMp4OfTheSameFramesAndDuration) {
    const std::string stream = Record(30);
    const ConversionPlan plan = PlanConversion(stream, videos_, {15, 1}, -1);
    EXPECT_EQ(plan.rate, (FrameRate{15, 1}));
    // Made in the Videos folder, under a hidden name until it is whole.
    EXPECT_EQ(plan.partialPath, JoinPath(videos_, "." + fs::path(stream).stem().string() + ".mp4"));
    EXPECT_EQ(plan.arguments, FfmpegArguments(stream, 2400, {15, 1}, plan.partialPath));
    const ProgramRun run = RunProgram(TL_FFMPEG, plan.arguments);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0);
    FfmpegProgress progress;
    EXPECT_TRUE(progress.Feed(run.output)) << run.output;
    EXPECT_TRUE(progress.Ended());
    EXPECT_EQ(progress.Frames(), 30);
    EXPECT_GT(progress.OutTimeUs(), 1'000'000);
    EXPECT_FALSE(fs::exists(JoinPath(videos_, "output_0000000.mp4"))) << "not before it is whole";

    const FinishOutcome outcome =
        CompleteConversion(run.exitCode == 0, plan.partialPath, stream, videos_, false);
    EXPECT_EQ(outcome.kind, FinishOutcome::Kind::Converted);
    EXPECT_EQ(outcome.path, JoinPath(videos_, "output_0000000.mp4"));
    EXPECT_FALSE(fs::exists(stream));
    EXPECT_FALSE(fs::exists(plan.partialPath));

    const Probed probe(outcome.path, "stream=codec_name,width,height,nb_read_frames,duration",
                       {"-count_frames", "-select_streams", "v:0"});
    EXPECT_EQ(probe.Text("codec_name"), "h264") << probe.Output();
    EXPECT_EQ(probe.Text("width"), "160");
    EXPECT_EQ(probe.Text("height"), "120");
    EXPECT_EQ(probe.Text("nb_read_frames"), "30");
    EXPECT_NEAR(probe.Number("duration"), 2.0, 1.0 / 15);
}

// Decoded sound of a video, mono at `rate`.
std::vector<std::int16_t> DecodeSound(const std::string& video, int rate) {
    const ProgramRun run =
        RunProgram(TL_FFMPEG, {"-v", "error", "-i", video, "-map", "0:a", "-ac", "1", "-ar",
                               std::to_string(rate), "-f", "s16le", "-"});
    std::vector<std::int16_t> samples(run.output.size() / 2);
    std::memcpy(samples.data(), run.output.data(), samples.size() * 2);
    return samples;
}

// ffmpeg reads a recording's sound past 4 GiB (RF64) whole: its length, and the sound at
// its very end. Silence is a hole: the file takes no 4 GiB of disk.
TEST_F(RealFfmpeg, ReadsTheSoundOfARecordingPast4GiB) {
    const std::string path = JoinPath(folder_, "long.wav");
    constexpr std::int64_t kFrames = (std::int64_t{1} << 31) + 48000;  // 12.4 h at 48 kHz
    {
        audio::WavWriter wav(path, {48000, 1});
        const std::vector<std::int16_t> loud(4800, 12000);
        ASSERT_EQ(wav.WriteSilence(kFrames - 4800), 0);
        ASSERT_EQ(wav.Write(loud.data(), 4800), 0);  // the last 0.1 s
        ASSERT_EQ(wav.Finish(), 0);
    }
    const Probed probe(path, "format=duration");
    ASSERT_FALSE(probe.Empty());
    EXPECT_NEAR(probe.Number("duration"), static_cast<double>(kFrames) / 48000, 0.01);
    const double end = static_cast<double>(kFrames) / 48000;
    const ProgramRun tail = RunProgram(TL_FFMPEG, {"-v", "error", "-ss", std::to_string(end - 0.2),
                                                   "-i", path, "-f", "s16le", "-"});
    ASSERT_EQ(tail.exitCode, 0);
    std::vector<std::int16_t> samples(tail.output.size() / 2);
    std::memcpy(samples.data(), tail.output.data(), samples.size() * 2);
    ASSERT_GE(samples.size(), 9000u);
    EXPECT_EQ(samples[samples.size() - 9000], 0);
    EXPECT_EQ(samples.back(), 12000);
}

// A stream of 45 pictures at 30 fps whose picture 15 (0.5 s) is the first bright one, and
// a sound with a click at 0.5 s: in the MP4 the click and the bright picture come
// together, and sound and picture last the same, whether the sound file is a little
// short or a little long.
TEST_F(RealFfmpeg, TheSoundStaysWithThePicturesAndLastsAsLong) {
    for (const double soundSeconds : {1.5, 1.2, 1.9}) {
        SCOPED_TRACE(soundSeconds);
        StreamFile file = CreateStreamFile(folder_);
        {
            StreamAppender appender(file.fd.Get());
            for (int i = 0; i < 45; ++i) {
                Bitmap picture(64, 48, PixelFormat::Bgr24);
                const std::uint8_t level = i < 15 ? 20 : 230;
                for (int y = 0; y < 48; ++y) {
                    std::memset(picture.ScanLine(y), level, 64 * 3);
                }
                ASSERT_TRUE(appender.Append(picture.View(), 80));
            }
        }
        const std::string stream = file.path;
        {
            constexpr int kRate = 48000;
            audio::WavWriter wav(StreamSoundPath(stream), {kRate, 1});
            std::vector<std::int16_t> samples(static_cast<std::size_t>(soundSeconds * kRate), 0);
            for (int i = 0; i < kRate / 100; ++i) {  // 10 ms of 1 kHz from 0.5 s
                samples[static_cast<std::size_t>(kRate / 2 + i)] =
                    static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * i / kRate));
            }
            ASSERT_EQ(wav.Write(samples.data(), static_cast<std::int64_t>(samples.size())), 0);
            ASSERT_EQ(wav.Finish(), 0);
        }
        const ConversionPlan plan = PlanConversion(stream, videos_, {30, 1}, 800);
        ASSERT_TRUE(plan.sound);
        const ProgramRun run = RunProgram(TL_FFMPEG, plan.arguments);
        ASSERT_EQ(run.exitCode, 0);
        const FinishOutcome outcome =
            CompleteConversion(true, plan.partialPath, stream, videos_, false);
        ASSERT_EQ(outcome.kind, FinishOutcome::Kind::Converted);
        EXPECT_FALSE(fs::exists(StreamSoundPath(stream)));

        const Probed probe(outcome.path, "stream=codec_name,duration");
        EXPECT_FALSE(probe.TextWhere("codec_name", "aac", "duration").empty())
            << "a sound track in AAC: " << probe.Output();
        ASSERT_GE(probe.Number("duration", 1), 0) << probe.Output();
        EXPECT_NEAR(probe.Number("duration"), 1.5, 1.0 / 30);
        EXPECT_NEAR(probe.Number("duration", 1), probe.Number("duration"), 1.0 / 30)
            << "sound as long as the picture";

        const std::vector<std::int16_t> decoded = DecodeSound(outcome.path, 48000);
        const auto click = std::find_if(decoded.begin(), decoded.end(),
                                        [](std::int16_t v) { return std::abs(v) > 4000; });
        ASSERT_NE(click, decoded.end());
        EXPECT_NEAR(static_cast<double>(click - decoded.begin()) / 48000, 0.5, 0.005);
        fs::remove(outcome.path);
    }
}

// An empty recording is a file of length 0, which ffmpeg refuses: the stream is kept.
TEST_F(RealFfmpeg, ARefusedConversionLeavesTheStreamInTheVideosFolder) {
    const std::string stream = Record(0);
    ASSERT_EQ(fs::file_size(stream), 0u);
    const ConversionPlan plan = PlanConversion(stream, videos_, {30, 1}, 2400);
    const ProgramRun run = RunProgram(TL_FFMPEG, plan.arguments);
    ASSERT_TRUE(run.started);
    EXPECT_NE(run.exitCode, 0);
    const FinishOutcome outcome =
        CompleteConversion(run.exitCode == 0, plan.partialPath, stream, videos_, true);
    EXPECT_EQ(outcome.kind, FinishOutcome::Kind::MovedStream);
    EXPECT_EQ(outcome.path, JoinPath(videos_, "output_motion_0000000.mjpeg"));
    EXPECT_TRUE(fs::exists(outcome.path));
    EXPECT_FALSE(fs::exists(plan.partialPath));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(videos_)) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"output_motion_0000000.mjpeg"});
}

}  // namespace
}  // namespace tl::camera
