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
                                         const std::string& resultPath) {
    const std::string r = rate.Text();
    return {"-hide_banner",
            "-nostdin",
            "-loglevel",
            "error",
            "-framerate",
            r,
            "-i",
            streamPath,
            "-y",
            "-b:v",
            std::to_string(bitrate) + "k",
            "-c:v",
            "libx264",
            "-r",
            r,
            resultPath};
}

std::string ResultBaseName(const std::string& videosFolder, bool motion, bool mp4) {
    return JoinPath(videosFolder,
                    std::string("output") + (motion ? "_motion" : "") + (mp4 ? ".mp4" : ".mjpeg"));
}

std::string ResultPath(const std::string& videosFolder, bool motion, bool mp4) {
    return UniqueFileName(ResultBaseName(videosFolder, motion, mp4), 7, 0);
}

ConversionPlan PlanConversion(const std::string& streamPath, const std::string& videosFolder,
                              bool motion, FrameRate rate, int outputbitrate) {
    MakeFolder(videosFolder);
    ConversionPlan plan;
    const std::string base = ResultBaseName(videosFolder, motion, true);
    for (int attempt = 0; plan.mp4Path.empty(); ++attempt) {
        const std::string candidate = UniqueFileName(base, 7, 0);
        UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.Valid()) {
            plan.mp4Path = candidate;
        } else if (errno != EEXIST || attempt >= 1000) {
            throw Error("Cannot create " + candidate + " (" + SystemErrorText(errno) + ")");
        }
    }
    plan.rate = rate.Valid() ? rate : FrameRate{30, 1};
    plan.arguments =
        FfmpegArguments(streamPath, FinishingBitrate(outputbitrate), plan.rate, plan.mp4Path);
    return plan;
}

FinishOutcome MoveStreamToVideos(const std::string& streamPath, const std::string& videosFolder,
                                 bool motion) {
    FinishOutcome outcome;
    try {
        MakeFolder(videosFolder);
        outcome.path = MoveToNumberedName(streamPath, ResultBaseName(videosFolder, motion, false));
        outcome.kind = FinishOutcome::Kind::MovedStream;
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
    return outcome;
}

FinishOutcome CompleteConversion(bool ffmpegSucceeded, const std::string& mp4Path,
                                 const std::string& streamPath, const std::string& videosFolder,
                                 bool motion, const std::string& ffmpegOutput) {
    const std::uint64_t mp4Size = FileSize(mp4Path);
    // ffmpeg runs with "-loglevel error": anything it printed is an error, such as a
    // picture it could not decode, and the MP4 may then lack frames.
    const bool reportedError = !LastLines(ffmpegOutput, 1).empty();
    if (ffmpegSucceeded && !reportedError && mp4Size > 0) {
        ::unlink(streamPath.c_str());
        FinishOutcome outcome;
        outcome.kind = FinishOutcome::Kind::Converted;
        outcome.path = mp4Path;
        return outcome;
    }
    if (mp4Size == 0) {
        // An empty MP4 would only hold the number and look like a video; a non-empty
        // one from a failed run stays, as ffmpeg left it.
        struct stat st {};
        if (::lstat(mp4Path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            ::unlink(mp4Path.c_str());
        }
    }
    FinishOutcome outcome = MoveStreamToVideos(streamPath, videosFolder, motion);
    if (outcome.kind == FinishOutcome::Kind::MovedStream) {
        outcome.statusText =
            " The video could not be converted; it is saved as " + FileNameOf(outcome.path);
    }
    outcome.ffmpegTail = LastLines(ffmpegOutput, 8);
    if (!ffmpegOutput.empty()) {
        // The whole output beside the stream that was kept: output_0000003.ffmpeg.log.
        fs::path log(outcome.path);
        log.replace_extension(".ffmpeg.log");
        try {
            WriteFileAtomically(
                log.string(), std::span(reinterpret_cast<const std::uint8_t*>(ffmpegOutput.data()),
                                        ffmpegOutput.size()));
            outcome.ffmpegLog = log.string();
        } catch (const Error&) {
            // The message still shows the last lines.
        }
    }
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

std::vector<RecoveredStream> RecoverLeftoverStreams(const std::string& privateFolder,
                                                    const std::string& videosFolder) {
    struct Leftover {
        fs::file_time_type time;
        std::string path;
    };
    std::vector<Leftover> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(privateFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code statusError;
        if (IsStreamFileName(name) && it->is_regular_file(statusError) &&
            !it->is_symlink(statusError)) {
            leftovers.push_back({it->last_write_time(statusError), it->path().string()});
        }
    }
    // The oldest first, so that the numbers follow the order of the recordings.
    std::sort(leftovers.begin(), leftovers.end(), [](const Leftover& a, const Leftover& b) {
        return a.time != b.time ? a.time < b.time : a.path < b.path;
    });

    std::vector<RecoveredStream> recovered;
    for (const Leftover& leftover : leftovers) {
        // A stream whose recording is still going on (or being finished) is locked by
        // it; only a file nobody holds is a leftover. The lock is kept during the move.
        UniqueFd claim(::open(leftover.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!claim.Valid() || ::flock(claim.Get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        RecoveredStream r;
        r.from = leftover.path;
        try {
            bool empty = false;
            r.bytesCut = CutToWholePictures(r.from, empty);
            if (empty) {
                if (::unlink(r.from.c_str()) != 0) {
                    throw Error("Cannot remove " + r.from + " (" + SystemErrorText(errno) + ")");
                }
                r.removed = true;
            } else {
                MakeFolder(videosFolder);
                const bool motion = IsMotionStreamFileName(fs::path(r.from).filename().string());
                r.to = MoveToNumberedName(r.from, ResultBaseName(videosFolder, motion, false));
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
        } else if (!r.removed) {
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
