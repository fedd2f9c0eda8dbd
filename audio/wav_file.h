#pragma once

// WAV files of 16-bit PCM, as the sound of a recording is kept.

#include <cstdint>
#include <string>

#include "audio/sound_source.h"

namespace tl::audio {

struct WavInfo {
    SoundFormat format;
    std::int64_t dataOffset = 0;   // where the samples start
    std::int64_t frames = 0;       // whole frames the data chunk holds (as its size says)
    std::int64_t sizesOffset = 0;  // RF64's "ds64" chunk, or the one kept for it; 0: none
};

// A 16-bit PCM WAV file being written: the header first with sizes for an empty file,
// the samples appended, the sizes patched by Finish; past 4 GiB the file becomes RF64
// (EBU Tech 3306), as ffmpeg and other players read it. A file cut short (a crash) holds a
// valid header with wrong sizes; RepairWavHeader mends it from the file's length.
class WavWriter {
  public:
    // Creates `path` exclusively (O_EXCL, O_NOFOLLOW, mode 0600). Throws tl::Error.
    WavWriter(const std::string& path, SoundFormat format);
    ~WavWriter();  // closes without patching when Finish was not called
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends frames (frames * channels values). Returns 0 or the errno of the failure
    // (a full disk): what could not be written is lost, later writes are tried again.
    int Write(const std::int16_t* samples, std::int64_t frames);
    // Silence is left as a hole: it reads as zeros, costs no disk space and takes no time,
    // however long the gap; Finish sets the file's length when it ends in silence.
    int WriteSilence(std::int64_t frames);
    // Shortens the file to its first `frames` (nothing when it holds fewer): the end of a
    // recording whose sound ran on after its last picture. Returns 0 or the errno.
    int Truncate(std::int64_t frames);
    std::int64_t Frames() const { return frames_; }
    // The file as written: its format, where its samples start and where RF64's sizes go.
    WavInfo Info() const;
    // Patches the sizes, syncs the file to disk and closes it. Returns 0 or the errno.
    int Finish();

  private:
    int fd_ = -1;
    SoundFormat format_;
    std::int64_t frames_ = 0;
};

// Reads the header of a 16-bit PCM WAV file. False when it is not one (or not readable).
// Bounded: reads at most a few KiB, whatever the file says.
bool ReadWavInfo(const std::string& path, WavInfo& info);

// Sets the RIFF and data sizes of a 16-bit PCM WAV file from its length (whole frames;
// a partial last frame is cut off), as after a crash; with `atMost` (>= 0), a file that
// holds more frames is cut to that many first. False when the file is not such a WAV
// file (it is then left as it was).
bool RepairWavHeader(const std::string& path, std::int64_t atMost = -1);

}  // namespace tl::audio
