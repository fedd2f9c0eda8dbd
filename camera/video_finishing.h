#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sound_recorder.h"
#include "camera/frame_writer.h"
#include "camera/recording_clock.h"
#include "camera/stream_file.h"

namespace tl::camera {

// ---- Rate and bitrate ------------------------------------------------------------------

// The rate of the output frame rate list for its index ("1 fps" .. "60 fps"); 0 for
// "Same as input" and for any index outside 1..7.
int OutputFrameRateValue(int outputframerate);

// The bitrate in kbit/s for ffmpeg: the setting as it is, except -1 (no bitrate chosen
// yet, possible when the ffmpeg path was written into the settings by hand), which counts
// as 2400, the options dialog's default.
int FinishingBitrate(int outputbitrate);

// The rate a stream recovered at start is converted at: the rate kept beside it when its
// recording or its conversion knew it (ReadStreamRate), else the table rate chosen in
// Options, else 30, the rate of most cameras.
FrameRate RecoveredStreamRate(const std::string& streamPath, int outputframerate);

// The arguments for ffmpeg (the program name not included), one list entry per
// argument: no shell parses them, so paths with blanks or quotes need no quoting. The
// rate goes in twice: "-framerate" tells the raw MJPEG reader the input rate (it assumes
// 25 otherwise, which makes a 30 fps recording 20 % too long), "-r" keeps the output at
// the same rate. ffmpeg prints only its errors on standard error ("-loglevel error") and
// never reads the terminal ("-nostdin"), so whatever it prints there tells that something
// went wrong; on standard output it reports how far it has come ("-progress pipe:1",
// without the same on the terminal: "-nostats").
// The stream holds one picture per period of the rate, so the video lasts as long as the
// recording did.
//
// With sound (`soundPath` not empty, a 16-bit PCM WAV file of `soundChannels` channels
// that starts at the stream's first moment), the MP4 gets it as AAC (ffmpeg's own
// encoder, 128 kbit/s per pair of channels), padded with silence or cut so that sound
// and picture end together: the pictures set the video's length.
std::vector<std::string> FfmpegArguments(const std::string& streamPath, int bitrate, FrameRate rate,
                                         const std::string& resultPath,
                                         const std::string& soundPath = {}, int soundChannels = 0);

// The sound recorded with a stream, beside it: "recording_XXXXXX.wav".
std::string StreamSoundPath(const std::string& streamPath);

// Reads ffmpeg's "-progress" report as it comes, in pieces of any size: blocks of
// key=value lines ("frame=120", "out_time_us=4000000", "progress=continue"), one block
// about every half second. A conversion advances while its frame count or its output
// time grows; a block that repeats the last values (an ffmpeg that hangs still reports)
// is no progress.
class FfmpegProgress {
  public:
    // Takes the next piece of output; true when it showed progress.
    bool Feed(std::string_view bytes);
    long long Frames() const { return frames_; }
    long long OutTimeUs() const { return outTimeUs_; }
    bool Ended() const { return ended_; }  // "progress=end" came

  private:
    bool Line(std::string_view line);

    std::string partial_;   // a line not yet ended
    long long frames_ = 0;  // the report's start (0, or "N/A") is no progress yet
    long long outTimeUs_ = 0;
    bool ended_ = false;
};

// ---- Result names ----------------------------------------------------------------------

// The files a recording may leave in the Videos folder, all under one number: its video
// (".mp4", or the stream itself as ".mjpeg"), ffmpeg's output when the conversion failed
// (".ffmpeg.log"), and its sound (".wav").
inline constexpr const char* kRecordingExtensions[] = {".mp4", ".mjpeg", ".ffmpeg.log", ".wav"};

// The name before numbering: <videos>/output[_motion].mp4 or .mjpeg.
std::string ResultBaseName(const std::string& videosFolder, bool motion, bool mp4);

// <videos>/output[_motion]_NNNNNNN<extension>.
std::string RecordingPath(const std::string& videosFolder, bool motion, long long number,
                          const std::string& extension);

// The first number from `from` on under which none of the recording's files exists (a
// dangling symbolic link counts as a file), so that a recovered output_0000000.mjpeg
// never sits beside an unrelated output_0000000.mp4.
long long FreeRecordingNumber(const std::string& videosFolder, bool motion, long long from = 0);

// The first free numbered result name: output_0000000.mp4, output_motion_0000001.mjpeg ...
std::string ResultPath(const std::string& videosFolder, bool motion, bool mp4);

// Moves a file into the Videos folder (made when missing) under the first free recording
// number, trying the next one when a name is taken between the look and the move, with
// the mode of a new file. Returns the new path; throws tl::Error.
std::string MoveToRecordingName(const std::string& from, const std::string& videosFolder,
                                bool motion, const std::string& extension);

// Writes a new file, never replacing one and never following a symbolic link at its
// name (O_EXCL, O_NOFOLLOW). False, leaving nothing behind, when it cannot.
bool WriteNewFile(const std::string& path, const std::string& bytes);

// ---- The conversion of one recording ---------------------------------------------------

struct ConversionPlan {
    // Where ffmpeg writes: in the Videos folder under a hidden name (PartialVideoPath),
    // where the MP4 has the room it needs and its rename is a rename on one disk. It
    // gets its recording's name only once it is whole (CompleteConversion), so that an
    // ffmpeg that fails, is ended or dies with the program never leaves a broken video
    // where the user looks; the next start removes a leftover one.
    std::string partialPath;
    std::vector<std::string> arguments;  // for ffmpeg, without the program name
    FrameRate rate;
    bool sound = false;  // the stream's sound goes into the MP4
};

// Everything ffmpeg needs for one finished recording, converted at `rate`, with the
// sound kept beside the stream when there is a readable one.
ConversionPlan PlanConversion(const std::string& streamPath, const std::string& videosFolder,
                              FrameRate rate, int outputbitrate);

// The hidden name in `videosFolder` under which the MP4 of `streamPath` is made:
// ".stream_name.mp4".
std::string PartialVideoPath(const std::string& streamPath, const std::string& videosFolder);

// ---- Leftovers of a recording that never finished --------------------------------------

struct RecoveredStream {
    std::string from;            // the leftover stream file
    std::string to;              // where it went; empty when it was removed or could not be moved
    std::string soundTo;         // where its sound went, if it had any and went
    std::uint64_t bytesCut = 0;  // the incomplete last picture cut off
    bool removed = false;        // it held no whole picture and was deleted
    bool motion = false;         // a motion recording's stream
    // Claimed for conversion: it stays where it is, held by `claim` (an exclusive lock)
    // until its conversion has finished.
    std::shared_ptr<UniqueFd> claim;
    std::string error;  // why it stayed where it was
};

// ---- What became of the recording ------------------------------------------------------

struct FinishOutcome {
    enum class Kind {
        Converted,    // the MP4 is in the Videos folder; the stream file was removed
        MovedStream,  // the stream itself is in the Videos folder under its .mjpeg name
        MoveFailed,   // the stream could not be moved; it stays where it is
        Empty,        // no picture was recorded: nothing goes into the Videos folder
        Kept          // the conversion was cut short: the stream waits for the next start
    };
    Kind kind = Kind::MoveFailed;
    std::string path;  // the video the user gets (or the stream left behind)
    // Its sound as a file of its own in the Videos folder (beside an .mjpeg, or an MP4
    // that could not take it); empty when the sound is in the MP4 or there is none.
    std::string soundPath;
    std::string statusText;  // for the status bar; empty when all went as expected
    std::string error;       // why the move failed, for the message box's detail
    std::string ffmpegLog;   // a failed conversion's whole output, kept beside the stream
    std::string ffmpegTail;  // its last lines, for the message
    // Leftovers claimed at start-up to be converted as stopped recordings are.
    std::vector<RecoveredStream> toConvert;
};

// Decides after ffmpeg has ended (or could not be started: `ffmpegSucceeded` false) what
// the recording becomes. An ffmpeg that exited with 0, printed no error and left a
// non-empty MP4 has done its work: the MP4 is flushed to the disk, moved into the Videos
// folder under the first free recording number, and only then the stream file is
// removed. Otherwise whatever ffmpeg wrote is removed and the stream is moved into the
// Videos folder as the next output[_motion]_NNNNNNN.mjpeg, so a failed conversion never
// loses the video; what ffmpeg printed (`ffmpegOutput`) is kept in a log file beside the
// moved stream. Touches the disk; never throws.
FinishOutcome CompleteConversion(bool ffmpegSucceeded, const std::string& partialPath,
                                 const std::string& streamPath, const std::string& videosFolder,
                                 bool motion, const std::string& ffmpegOutput = {});

// A conversion ended before it had finished (the program is closing): what ffmpeg wrote
// is removed and the stream stays in its private folder, where the next start finds it
// and converts it. Never throws.
FinishOutcome AbandonConversion(const std::string& partialPath, const std::string& streamPath);

// The last `lines` lines of a program's output, without trailing blank lines.
std::string LastLines(const std::string& output, int lines);

// A recording that holds no picture (stopped before the first frame came): the stream is
// removed and nothing goes into the Videos folder.
FinishOutcome DiscardEmptyStream(const std::string& streamPath);

// Without ffmpeg: moves the stream into the Videos folder as the next .mjpeg name, and
// its sound, if any, as the .wav of the same number.
FinishOutcome MoveStreamToVideos(const std::string& streamPath, const std::string& videosFolder,
                                 bool motion);

// The status-bar text about pictures a recording lost (failed writes) or dropped (queue
// full), empty when there were none: " 3 frames not recorded: 1 could not be written
// (No space left on device), 2 dropped because the writer fell behind".
std::string LossText(const WriterReport& report);

// What the recording's sound lacks, for the finished notice (with a leading space, as
// LossText): no sound at all and why, or where the sound is missing ("Sound missing
// from 0:12 to 0:19"); empty when the sound is whole or none was asked for.
std::string SoundLossText(const audio::SoundReport& report);

// Ends a recording's sound file with its picture when the stream holds fewer pictures
// than planned (a full disk stopped the writer while the sound went on): the file and
// the report are cut to `pictures` at `rate`, so that both tracks end together, in the
// MP4 and beside the stream. Nothing happens when the sound is no longer than that.
// Returns the report as it then is; a file that cannot be cut keeps it as it was.
audio::SoundReport EndSoundWithPictures(audio::SoundReport report, long long pictures,
                                        FrameRate rate);

// Takes every stream file left in the private folder (a crash or power cut during a
// recording, the X server gone at logout, a second signal, a conversion cut short) that
// no running recording holds, and cuts off its last incomplete picture; a file without
// one whole picture is removed. With `convert` (ffmpeg is set) each stays where it is,
// claimed, for the caller to convert; otherwise it is moved into the Videos folder as the
// next output[_motion]_NNNNNNN.mjpeg. The sound recorded beside a stream goes with it:
// its header is mended from its length (a crash leaves the sizes of an empty file) and
// it moves under the stream's number. What an ended conversion wrote beside a stream,
// and files of streams that are gone, are removed. Call once at start-up. Never throws.
std::vector<RecoveredStream> RecoverLeftoverStreams(const std::string& privateFolder,
                                                    const std::string& videosFolder,
                                                    bool convert = false);

// " Recovered 2 unfinished recordings into the Videos folder: output_0000003.mjpeg, ..."
// for the status bar; empty when nothing was recovered or had to be reported.
std::string RecoveryText(const std::vector<RecoveredStream>& recovered);

}  // namespace tl::camera
