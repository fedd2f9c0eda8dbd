#include "camera/video_finishing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <span>
#include <system_error>

#include "audio/wav_file.h"
#include "camera/stream_file.h"
#include "common/error.h"
#include "common/files.h"
#include "common/paths.h"

namespace tl::camera {
namespace {

namespace fs = std::filesystem;

std::string FileNameOf(const std::string& path) {
    return fs::path(path).filename().string();
}

// The Videos folder is often missing on a fresh Linux account; it is made when the
// first video goes into it.
void MakeFolder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        throw Error("Cannot create the folder " + folder + " (" + ec.message() + ")");
    }
}

std::uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
               ? static_cast<std::uint64_t>(st.st_size)
               : 0;
}

// Cuts the file back to its whole pictures. Returns the bytes cut off, or throws.
std::uint64_t CutToWholePictures(const std::string& path, bool& empty) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) {
        throw Error("Cannot open " + path + " (" + SystemErrorText(errno) + ")");
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        throw Error("Cannot read " + path + " (" + SystemErrorText(errno) + ")");
    }
    const std::uint64_t end = LastWholePictureEnd(fd.Get());
    const auto size = static_cast<std::uint64_t>(st.st_size);
    empty = end == 0;
    if (end < size && end > 0 && ::ftruncate(fd.Get(), static_cast<off_t>(end)) != 0) {
        throw Error("Cannot cut back " + path + " (" + SystemErrorText(errno) + ")");
    }
    if (const int error = fd.Reset(); error != 0) {
        throw Error("Cannot close " + path + " (" + SystemErrorText(error) + ")");
    }
    return size - end;
}

// Whether a stream's sound file holds sound ffmpeg can take.
bool UsableSound(const std::string& path, audio::WavInfo* info = nullptr) {
    audio::WavInfo read;
    const bool usable = audio::ReadWavInfo(path, read) && read.frames > 0;
    if (info != nullptr) {
        *info = read;
    }
    return usable;
}

// Moves the sound recorded beside `streamPath`, if any, into the Videos folder under the
// number of `video`, the stream's new name there: output_0000003.mjpeg and
// output_0000003.wav belong together. The number was free for both; should a .wav of
// it appear meanwhile, the sound takes the next free number rather than replace it.
// Returns its new path, empty when there is none; throws tl::Error.
std::string MoveSoundBeside(const std::string& streamPath, const std::string& video,
                            const std::string& videosFolder, bool motion) {
    const std::string sound = StreamSidecarPath(streamPath, ".wav");
    struct stat st {};
    if (::lstat(sound.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    fs::path to(video);
    to.replace_extension(".wav");
    if (MoveFileNoReplace(sound, to.string())) {
        GiveNewFileMode(to.string());
        return to.string();
    }
    return MoveToRecordingName(sound, videosFolder, motion, ".wav");
}

}  // namespace

int OutputFrameRateValue(int outputframerate) {
    static constexpr std::array<int, 8> kRates = {0, 1, 5, 10, 15, 25, 30, 60};
    return outputframerate >= 1 && outputframerate <= 7
               ? kRates[static_cast<std::size_t>(outputframerate)]
               : 0;
}

int FinishingBitrate(int outputbitrate) {
    return outputbitrate == -1 ? 2400 : outputbitrate;
}

std::vector<std::string> FfmpegArguments(const std::string& streamPath, int bitrate, FrameRate rate,
                                         const std::string& resultPath,
                                         const std::string& soundPath, int soundChannels) {
    const std::string r = rate.Text();
    std::vector<std::string> arguments = {
        "-hide_banner", "-nostdin",   "-nostats", "-loglevel", "error",   "-progress",
        "pipe:1",       "-framerate", r,          "-i",        streamPath};
    if (!soundPath.empty()) {
        arguments.insert(arguments.end(), {"-i", soundPath, "-map", "0:v", "-map", "1:a"});
    }
    arguments.insert(arguments.end(),
                     {"-y", "-b:v", std::to_string(bitrate) + "k", "-c:v", "libx264", "-r", r});
    if (!soundPath.empty()) {
        const int pairs = std::max(1, (soundChannels + 1) / 2);
        // The sound file starts with the first picture; silence after its end and the
        // shortest input ending the video give both tracks the pictures' length.
        arguments.insert(arguments.end(), {"-c:a", "aac", "-b:a", std::to_string(128 * pairs) + "k",
                                           "-af", "apad", "-shortest"});
    }
    arguments.push_back(resultPath);
    return arguments;
}

std::string StreamSoundPath(const std::string& streamPath) {
    return StreamSidecarPath(streamPath, ".wav");
}

std::string ResultBaseName(const std::string& videosFolder, bool motion, bool mp4) {
    return JoinPath(videosFolder,
                    std::string("output") + (motion ? "_motion" : "") + (mp4 ? ".mp4" : ".mjpeg"));
}

std::string RecordingPath(const std::string& videosFolder, bool motion, long long number,
                          const std::string& extension) {
    // The number goes before the name's first dot: output_0000003.ffmpeg.log.
    return NumberedFileName(
        JoinPath(videosFolder, std::string("output") + (motion ? "_motion" : "") + extension), 7,
        number);
}

long long FreeRecordingNumber(const std::string& videosFolder, bool motion, long long from) {
    for (long long n = std::max(from, 0LL);; ++n) {
        bool taken = false;
        for (const char* extension : kRecordingExtensions) {
            std::error_code ec;
            if (fs::exists(
                    fs::symlink_status(RecordingPath(videosFolder, motion, n, extension), ec))) {
                taken = true;
                break;
            }
        }
        if (!taken) {
            return n;
        }
    }
}

std::string ResultPath(const std::string& videosFolder, bool motion, bool mp4) {
    return RecordingPath(videosFolder, motion, FreeRecordingNumber(videosFolder, motion),
                         mp4 ? ".mp4" : ".mjpeg");
}

std::string MoveToRecordingName(const std::string& from, const std::string& videosFolder,
                                bool motion, const std::string& extension) {
    MakeFolder(videosFolder);
    long long number = 0;
    for (int attempt = 0; attempt < 1000; ++attempt, ++number) {
        number = FreeRecordingNumber(videosFolder, motion, number);
        const std::string to = RecordingPath(videosFolder, motion, number, extension);
        if (MoveFileNoReplace(from, to)) {
            GiveNewFileMode(to);
            return to;
        }
    }
    throw Error("Cannot find a free name for " + from + " in " + videosFolder);
}

bool WriteNewFile(const std::string& path, const std::string& bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.Valid()) {
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fd.Reset();
            ::unlink(path.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (fd.Reset() != 0) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

FrameRate RecoveredStreamRate(const std::string& streamPath, int outputframerate) {
    if (const FrameRate kept = ReadStreamRate(streamPath); kept.Valid()) {
        return kept;
    }
    const int table = OutputFrameRateValue(outputframerate);
    return {static_cast<std::uint32_t>(table > 0 ? table : 30), 1};
}

std::string PartialVideoPath(const std::string& streamPath, const std::string& videosFolder) {
    return JoinPath(videosFolder, "." + FileNameOf(StreamSidecarPath(streamPath, ".mp4")));
}

ConversionPlan PlanConversion(const std::string& streamPath, const std::string& videosFolder,
                              FrameRate rate, int outputbitrate) {
    ConversionPlan plan;
    plan.partialPath = PartialVideoPath(streamPath, videosFolder);
    plan.rate = rate.Valid() ? rate : FrameRate{30, 1};
    const std::string sound = StreamSoundPath(streamPath);
    audio::WavInfo info;
    plan.sound = UsableSound(sound, &info);
    plan.arguments =
        FfmpegArguments(streamPath, FinishingBitrate(outputbitrate), plan.rate, plan.partialPath,
                        plan.sound ? sound : std::string(), info.format.channels);
    return plan;
}

bool FfmpegProgress::Feed(std::string_view bytes) {
    bool advanced = false;
    for (;;) {
        const std::size_t newline = bytes.find('\n');
        if (newline == std::string_view::npos) {
            // A report line is short; anything longer is no report and only kept short.
            partial_.append(bytes.substr(0, std::min<std::size_t>(bytes.size(), 4096)));
            if (partial_.size() > 4096) {
                partial_.clear();
            }
            return advanced;
        }
        partial_.append(bytes.substr(0, newline));
        advanced = Line(partial_) || advanced;
        partial_.clear();
        bytes.remove_prefix(newline + 1);
    }
}

bool FfmpegProgress::Line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return false;
    }
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (key == "progress") {
        const bool first = !ended_ && value == "end";
        ended_ = ended_ || value == "end";
        return first;
    }
    // "out_time_ms" is in microseconds too (a name kept for old readers).
    long long* field = key == "frame"                                 ? &frames_
                       : key == "out_time_us" || key == "out_time_ms" ? &outTimeUs_
                                                                      : nullptr;
    if (field == nullptr || value.empty()) {
        return false;
    }
    long long number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9' || number > 1'000'000'000'000'000LL) {
            return false;  // "N/A" before the first frame, or a negative time
        }
        number = number * 10 + (c - '0');
    }
    if (number > *field) {
        *field = number;
        return true;
    }
    return false;
}

FinishOutcome MoveStreamToVideos(const std::string& streamPath, const std::string& videosFolder,
                                 bool motion) {
    FinishOutcome outcome;
    try {
        MakeFolder(videosFolder);
        outcome.path = MoveToRecordingName(streamPath, videosFolder, motion, ".mjpeg");
        outcome.kind = FinishOutcome::Kind::MovedStream;
        outcome.soundPath = MoveSoundBeside(streamPath, outcome.path, videosFolder, motion);
        RemoveStreamSidecars(streamPath);
    } catch (const Error& e) {
        outcome.kind = FinishOutcome::Kind::MoveFailed;
        outcome.path = streamPath;
        outcome.error = e.what();
    }
    return outcome;
}

std::string LastLines(const std::string& output, int lines) {
    const std::size_t last = output.find_last_not_of(" \t\r\n");
    if (last == std::string::npos || lines <= 0) {
        return {};
    }
    const std::size_t end = last + 1;
    std::size_t start = end;  // the newline before the earliest line taken so far
    for (int n = 0; n < lines; ++n) {
        const std::size_t newline = start == 0 ? std::string::npos : output.rfind('\n', start - 1);
        if (newline == std::string::npos) {
            return output.substr(0, end);
        }
        start = newline;
    }
    return output.substr(start + 1, end - start - 1);
}

FinishOutcome DiscardEmptyStream(const std::string& streamPath) {
    FinishOutcome outcome;
    outcome.kind = FinishOutcome::Kind::Empty;
    outcome.statusText = " Nothing was recorded";
    if (::unlink(streamPath.c_str()) != 0 && errno != ENOENT) {
        outcome.error = "Cannot remove " + streamPath + " (" + SystemErrorText(errno) + ")";
    }
    // Sound without a picture is no video either.
    ::unlink(StreamSoundPath(streamPath).c_str());
    return outcome;
}

FinishOutcome CompleteConversion(bool ffmpegSucceeded, const std::string& partialPath,
                                 const std::string& streamPath, const std::string& videosFolder,
                                 bool motion, const std::string& ffmpegOutput) {
    // ffmpeg runs with "-loglevel error": anything it printed is an error, such as a
    // picture it could not decode, and the MP4 may then lack frames.
    const bool reportedError = !LastLines(ffmpegOutput, 1).empty();
    std::string failure;
    if (ffmpegSucceeded && !reportedError && FileSize(partialPath) > 0) {
        // The MP4 is on the disk, under its name in the Videos folder, before the stream
        // that could make it again is removed: a power cut in between leaves both.
        if (const int error = SyncFileAndFolder(partialPath); error != 0) {
            failure = "Cannot write " + partialPath + " (" + SystemErrorText(error) + ")";
        } else {
            std::string mp4;
            try {
                mp4 = MoveToRecordingName(partialPath, videosFolder, motion, ".mp4");
                if (const int synced = SyncFileAndFolder(mp4); synced != 0) {
                    failure = "Cannot write " + mp4 + " (" + SystemErrorText(synced) + ")";
                    ::unlink(mp4.c_str());
                }
            } catch (const Error& e) {
                failure = e.what();
            }
            if (failure.empty()) {
                ::unlink(streamPath.c_str());
                // The MP4 holds the sound (PlanConversion took it by the same rule); a
                // sound file it could not read goes beside the MP4 as it is.
                std::string keptSound;
                if (UsableSound(StreamSoundPath(streamPath))) {
                    ::unlink(StreamSoundPath(streamPath).c_str());
                } else {
                    try {
                        keptSound = MoveSoundBeside(streamPath, mp4, videosFolder, motion);
                    } catch (const Error&) {
                        // it stays beside the stream's leftovers; recovery removes nothing
                    }
                }
                RemoveStreamSidecars(streamPath);
                FinishOutcome outcome;
                outcome.kind = FinishOutcome::Kind::Converted;
                outcome.path = mp4;
                outcome.soundPath = keptSound;
                return outcome;
            }
        }
    }
    // Whatever ffmpeg wrote goes: a part of a video beside the whole stream would only
    // be taken for the recording.
    ::unlink(partialPath.c_str());
    FinishOutcome outcome = MoveStreamToVideos(streamPath, videosFolder, motion);
    if (outcome.kind == FinishOutcome::Kind::MovedStream) {
        // ffmpeg writes only in the Videos folder: a full disk there is said with it.
        const bool full = ffmpegOutput.find(SystemErrorText(ENOSPC)) != std::string::npos;
        outcome.statusText = " The video could not be converted" +
                             (full ? " (no space left in " + videosFolder + ")" : std::string()) +
                             "; it is saved as " + FileNameOf(outcome.path);
    }
    std::string output = ffmpegOutput;
    if (!failure.empty()) {
        output += (output.empty() || output.ends_with('\n') ? "" : "\n") + failure + "\n";
    }
    outcome.ffmpegTail = LastLines(output, 8);
    if (!output.empty() && outcome.kind == FinishOutcome::Kind::MovedStream) {
        // The whole output beside the stream that was kept, under its number:
        // output_0000003.ffmpeg.log, never over a file or through a link put there.
        fs::path log(outcome.path);
        log.replace_extension(".ffmpeg.log");
        if (WriteNewFile(log.string(), output)) {
            outcome.ffmpegLog = log.string();
        }
    }
    return outcome;
}

FinishOutcome AbandonConversion(const std::string& partialPath, const std::string& streamPath) {
    ::unlink(partialPath.c_str());
    FinishOutcome outcome;
    outcome.kind = FinishOutcome::Kind::Kept;
    outcome.path = streamPath;
    return outcome;
}

std::string LossText(const WriterReport& report) {
    const long long total = report.lost + report.dropped;
    if (total == 0) {
        return {};
    }
    std::string text =
        " " + std::to_string(total) + (total == 1 ? " frame" : " frames") + " not recorded:";
    if (report.lost > 0) {
        text += " " + std::to_string(report.lost) + " could not be written";
        if (!report.error.empty()) {
            text += " (" + report.error + ")";
        }
    }
    if (report.dropped > 0) {
        text += std::string(report.lost > 0 ? "," : "") + " " + std::to_string(report.dropped) +
                " dropped because the writer fell behind";
    }
    return text;
}

namespace {

// A moment of the recording as minutes and seconds ("1:05").
std::string MinutesAndSeconds(std::int64_t seconds) {
    const std::int64_t s = seconds % 60;
    return std::to_string(seconds / 60) + (s < 10 ? ":0" : ":") + std::to_string(s);
}

}  // namespace

audio::SoundReport EndSoundWithPictures(audio::SoundReport report, long long pictures,
                                        FrameRate rate) {
    if (report.path.empty() || !report.format.Valid() || !rate.Valid() || pictures < 0) {
        return report;
    }
    const long double seconds = static_cast<long double>(pictures) * rate.denominator /
                                static_cast<long double>(rate.numerator);
    const auto keep = static_cast<std::int64_t>(std::llround(seconds * report.format.rate));
    // A frame more is rounding (the sound's end is kept in microseconds).
    if (report.frames <= keep + 1 || !audio::RepairWavHeader(report.path, keep)) {
        return report;
    }
    report.framesTrimmed += report.frames - keep;
    report.frames = keep;
    std::erase_if(report.gaps, [keep](const audio::SoundGap& gap) { return gap.from >= keep; });
    report.silenceFilled = 0;
    for (audio::SoundGap& gap : report.gaps) {
        gap.frames = std::min(gap.frames, keep - gap.from);
        report.silenceFilled += gap.frames;
    }
    return report;
}

std::string SoundLossText(const audio::SoundReport& report) {
    if (!report.format.Valid()) {
        return report.problem.empty() ? std::string() : " No sound: " + report.problem + ".";
    }
    // A microphone takes a moment to deliver its first sound once opened (PipeWire about
    // 20 to 190 ms), and its first blocks' times settle meanwhile, which can split that
    // silence in two: silence that ends this early is no loss.
    const std::int64_t rate = report.format.rate;
    std::vector<audio::SoundGap> gaps = report.gaps;
    std::erase_if(gaps,
                  [rate](const audio::SoundGap& gap) { return gap.from + gap.frames < rate / 4; });
    if (gaps.empty()) {
        return report.problem.empty() ? std::string() : " Sound: " + report.problem + ".";
    }
    // Whole seconds that cover each gap: its start rounded down, its end up.
    constexpr std::size_t kNamed = 3;
    std::string text = " Sound missing";
    for (std::size_t i = 0; i < gaps.size() && i < kNamed; ++i) {
        const audio::SoundGap& gap = gaps[i];
        const std::int64_t end = gap.from + gap.frames;
        text += std::string(i > 0 ? "," : "") + " from " + MinutesAndSeconds(gap.from / rate) +
                " to " + MinutesAndSeconds((end + rate - 1) / rate);
    }
    if (gaps.size() > kNamed) {
        const std::size_t more = gaps.size() - kNamed;
        text += " and " + std::to_string(more) + (more == 1 ? " more time" : " more times");
    }
    if (!report.problem.empty()) {
        text += " (" + report.problem + ")";
    }
    return text + ".";
}

std::vector<RecoveredStream> RecoverLeftoverStreams(const std::string& privateFolder,
                                                    const std::string& videosFolder, bool convert) {
    struct Leftover {
        fs::file_time_type time;
        std::string path;
    };
    std::vector<Leftover> leftovers;
    std::vector<std::string> others;  // files beside the streams
    std::error_code ec;
    for (fs::directory_iterator it(privateFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code statusError;
        if (it->is_symlink(statusError) || !it->is_regular_file(statusError)) {
            continue;
        }
        if (IsStreamFileName(name)) {
            leftovers.push_back({it->last_write_time(statusError), it->path().string()});
        } else if (IsStreamInCreationName(name) || name.starts_with("recording_")) {
            others.push_back(it->path().string());
        }
    }
    // A stream being made holds its lock from the start: one that can be claimed was
    // left by a crash during its creation and holds nothing.
    for (const std::string& path : others) {
        const std::string name = fs::path(path).filename().string();
        if (IsStreamInCreationName(name)) {
            UniqueFd claim(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (claim.Valid() && ::flock(claim.Get(), LOCK_EX | LOCK_NB) == 0) {
                ::unlink(path.c_str());
            }
        } else if (const std::size_t dot = name.find('.'); dot != std::string::npos) {
            // A rate or a partial conversion whose stream is gone.
            std::error_code statusError;
            const std::string stream = JoinPath(privateFolder, name.substr(0, dot) + ".mjpeg");
            if (!fs::exists(fs::symlink_status(stream, statusError))) {
                ::unlink(path.c_str());
            }
        }
    }
    // The oldest first, so that the numbers follow the order of the recordings.
    std::sort(leftovers.begin(), leftovers.end(), [](const Leftover& a, const Leftover& b) {
        return a.time != b.time ? a.time < b.time : a.path < b.path;
    });

    std::vector<RecoveredStream> recovered;
    for (const Leftover& leftover : leftovers) {
        // A stream whose recording is still going on (or being finished) is locked by
        // it; only a file nobody holds is a leftover. The lock is kept during the move,
        // and until the end of its conversion.
        auto claim = std::make_shared<UniqueFd>(
            ::open(leftover.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!claim->Valid() || ::flock(claim->Get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        RecoveredStream r;
        r.from = leftover.path;
        r.motion = IsMotionStreamFileName(fs::path(r.from).filename().string());
        try {
            // What a conversion cut short had written is no video (beside the stream
            // where an older version wrote it).
            ::unlink(PartialVideoPath(r.from, videosFolder).c_str());
            ::unlink(StreamSidecarPath(r.from, ".mp4").c_str());
            bool empty = false;
            r.bytesCut = CutToWholePictures(r.from, empty);
            // Its sound was cut off by the same crash: the header still says what it said
            // when the file was made.
            const std::string sound = StreamSoundPath(r.from);
            const bool hasSound =
                fs::is_regular_file(fs::symlink_status(sound, ec)) && audio::RepairWavHeader(sound);
            if (empty) {
                if (::unlink(r.from.c_str()) != 0) {
                    throw Error("Cannot remove " + r.from + " (" + SystemErrorText(errno) + ")");
                }
                // Less than one picture long: its sound is no recording either.
                ::unlink(sound.c_str());
                RemoveStreamSidecars(r.from);
                r.removed = true;
            } else if (convert) {
                r.claim = std::move(claim);
            } else {
                r.to = MoveToRecordingName(r.from, videosFolder, r.motion, ".mjpeg");
                if (hasSound) {
                    r.soundTo = MoveSoundBeside(r.from, r.to, videosFolder, r.motion);
                }
                RemoveStreamSidecars(r.from);
            }
        } catch (const Error& e) {
            r.error = e.what();
        }
        recovered.push_back(std::move(r));
    }
    return recovered;
}

std::string RecoveryText(const std::vector<RecoveredStream>& recovered) {
    std::vector<std::string> moved;
    int failed = 0;
    for (const RecoveredStream& r : recovered) {
        if (!r.to.empty()) {
            moved.push_back(FileNameOf(r.to));
        } else if (!r.removed && !r.claim) {
            ++failed;
        }
    }
    std::string text;
    if (!moved.empty()) {
        text = moved.size() == 1 ? " Recovered an unfinished recording into the Videos folder: "
                                 : " Recovered " + std::to_string(moved.size()) +
                                       " unfinished recordings into the Videos folder: ";
        for (std::size_t i = 0; i < moved.size(); ++i) {
            text += (i > 0 ? ", " : "") + moved[i];
        }
    }
    if (failed > 0) {
        text += (text.empty() ? " " : "; ") + std::to_string(failed) +
                (failed == 1 ? " unfinished recording" : " unfinished recordings") +
                " could not be moved into the Videos folder";
    }
    return text;
}

}  // namespace tl::camera
