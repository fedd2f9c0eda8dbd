#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera/frame_writer.h"
#include "camera/recording_clock.h"

namespace tl::camera {

// ---- Rate and bitrate ------------------------------------------------------------------

// The rate of the output frame rate list for its index ("1 fps" .. "60 fps"); 0 for
// "Same as input" and for any index outside 1..7.
int OutputFrameRateValue(int outputframerate);

// The bitrate in kbit/s for ffmpeg: the setting as it is, except -1 (no bitrate chosen
// yet, possible when the ffmpeg path was written into the settings by hand), which counts
// as 2400, the options dialog's default.
int FinishingBitrate(int outputbitrate);

// The arguments for ffmpeg (the program name not included), one list entry per
// argument: no shell parses them, so paths with blanks or quotes need no quoting. The
// rate goes in twice: "-framerate" tells the raw MJPEG reader the input rate (it assumes
// 25 otherwise, which makes a 30 fps recording 20 % too long), "-r" keeps the output at
// the same rate. The stream holds one picture per period of that rate, so the video
// lasts as long as the recording did. ffmpeg prints only its errors ("-loglevel error") and never
// reads the terminal ("-nostdin"), so whatever it prints tells that something went wrong.
std::vector<std::string> FfmpegArguments(const std::string& streamPath, int bitrate, FrameRate rate,
                                         const std::string& resultPath);

// ---- Result names ----------------------------------------------------------------------

// The name before numbering: <videos>/output[_motion].mp4 or .mjpeg.
std::string ResultBaseName(const std::string& videosFolder, bool motion, bool mp4);

// The first free numbered result name: output_0000000.mp4, output_motion_0000001.mjpeg ...
std::string ResultPath(const std::string& videosFolder, bool motion, bool mp4);

// ---- The conversion of one recording ---------------------------------------------------

struct ConversionPlan {
    std::string mp4Path;                 // reserved: an empty file until ffmpeg fills it
    std::vector<std::string> arguments;  // for ffmpeg, without the program name
    FrameRate rate;
};

// Everything ffmpeg needs for one finished recording. The MP4 name is reserved by
// creating it empty (exclusively), because the conversions of two recordings may run at
// the same time and would otherwise both pick the first free number, the later one
// overwriting the other's video ("-y"). Makes the Videos folder when it is missing.
// Throws tl::Error when no name can be reserved; the stream should then be moved instead.
ConversionPlan PlanConversion(const std::string& streamPath, const std::string& videosFolder,
                              bool motion, FrameRate rate, int outputbitrate);

// ---- What became of the recording ------------------------------------------------------

struct FinishOutcome {
    enum class Kind {
        Converted,    // the MP4 is in the Videos folder; the stream file was removed
        MovedStream,  // the stream itself is in the Videos folder under its .mjpeg name
        MoveFailed,   // the stream could not be moved; it stays where it is
        Empty         // no picture was recorded: nothing goes into the Videos folder
    };
    Kind kind = Kind::MoveFailed;
    std::string path;        // the video the user gets (or the stream left behind)
    std::string statusText;  // for the status bar; empty when all went as expected
    std::string error;       // why the move failed, for the message box's detail
    std::string ffmpegLog;   // a failed conversion's whole output, kept beside the stream
    std::string ffmpegTail;  // its last lines, for the message
};

// Decides after ffmpeg has ended (or could not be started: `ffmpegSucceeded` false) what
// the recording becomes. An ffmpeg that exited with 0, printed no error and left a
// non-empty MP4 has done its work: the stream file is removed. Otherwise the stream is
// moved into the Videos folder as the next output[_motion]_NNNNNNN.mjpeg, so a failed
// conversion never loses the video; an empty MP4 it left is removed, and what ffmpeg
// printed (`ffmpegOutput`) is kept in a log file beside the moved stream. Touches the
// disk; never throws.
FinishOutcome CompleteConversion(bool ffmpegSucceeded, const std::string& mp4Path,
                                 const std::string& streamPath, const std::string& videosFolder,
                                 bool motion, const std::string& ffmpegOutput = {});

// The last `lines` lines of a program's output, without trailing blank lines.
std::string LastLines(const std::string& output, int lines);

// A recording that holds no picture (stopped before the first frame came): the stream is
// removed and nothing goes into the Videos folder.
FinishOutcome DiscardEmptyStream(const std::string& streamPath);

// Without ffmpeg: moves the stream into the Videos folder as the next .mjpeg name.
FinishOutcome MoveStreamToVideos(const std::string& streamPath, const std::string& videosFolder,
                                 bool motion);

// The status-bar text about pictures a recording lost (failed writes) or dropped (queue
// full), empty when there were none: " 3 frames not recorded: 1 could not be written
// (No space left on device), 2 dropped because the writer fell behind".
std::string LossText(const WriterReport& report);

// ---- Leftovers of a recording that never finished --------------------------------------

struct RecoveredStream {
    std::string from;            // the leftover stream file
    std::string to;              // where it went; empty when it was removed or could not be moved
    std::uint64_t bytesCut = 0;  // the incomplete last picture cut off
    bool removed = false;        // it held no whole picture and was deleted
    std::string error;           // why it stayed where it was
};

// Moves every stream file left in the private folder (a crash or power cut during a
// recording) into the Videos folder as the next output[_motion]_NNNNNNN.mjpeg, its last incomplete
// picture cut off; a file without one whole picture is removed. Call once at start-up,
// before any recording of this run makes a stream file there. Never throws.
std::vector<RecoveredStream> RecoverLeftoverStreams(const std::string& privateFolder,
                                                    const std::string& videosFolder);

// " Recovered 2 unfinished recordings into the Videos folder: output_0000003.mjpeg, ..."
// for the status bar; empty when nothing was recovered or had to be reported.
std::string RecoveryText(const std::vector<RecoveredStream>& recovered);

}  // namespace tl::camera
