#pragma once

// Writes the sound of one recording beside its stream: a capture stream's blocks are
// copied into a ring on the server's thread, and a thread of its own places them on the
// recording's time line and writes them to a WAV file.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/sound_source.h"

namespace tl::audio {

// A stretch of the file that holds silence in place of sound that did not come (a
// capture gap, blocks lost to an overrun, a source that opened late or went away).
struct SoundGap {
    std::int64_t from = 0;    // its first frame in the file
    std::int64_t frames = 0;  // its length
};

struct SoundReport {
    std::string path;                // the WAV file
    SoundFormat format;              // {0, 0} when no sound was ever had
    std::int64_t frames = 0;         // frames in the file
    std::int64_t silenceFilled = 0;  // frames of silence put in for gaps, overruns, a late start
    std::int64_t framesTrimmed = 0;  // frames left out (the source ran ahead of the clock)
    std::int64_t overruns = 0;       // blocks lost because the ring was full
    std::vector<SoundGap> gaps;      // where silence was filled, in order (silenceFilled)
    std::string problem;             // why the recording has (partly) no sound; empty when none
    int error = 0;                   // errno of a failed write, 0 when all was written
};

// How the samples of one recording are placed: sample i of the file is the moment
// start + i / rate. The first block is placed by its capture time (silence before it
// when it came after the start, its early part left out when before; blocks without a
// capture time before it are left out, up to half a second of them); every later one by
// the count of what came before, while its capture time is watched: when the two differ
// by more than `tolerance` (a gap in the capture, an overrun, a server whose clock runs
// off the monotonic one), silence is put in or samples are left out so that the sound
// stays on the time line. Within the tolerance the clock is followed smoothly instead:
// the output rate it suggests makes up for a source whose clock runs fast or slow (tens to
// hundreds of ppm) by resampling, so that drift never adds up to a jump. Plain
// arithmetic, no threads: the recorder's thread uses it.
class SoundTimeline {
  public:
    SoundTimeline(SoundTime start, int rate, SoundTime toleranceUs = 20000);
    struct Placement {
        std::int64_t silenceBefore = 0;  // frames of silence to write before the block
        std::int64_t skip = 0;           // frames at the block's start to leave out
        int outputRate = 0;              // Hz to resample the block to (rate: as it is)
    };
    // Where the next block of `frames` frames captured at `captured` (0: unknown, placed
    // by count) goes. Updates the count.
    Placement Place(SoundTime captured, std::int64_t frames);
    // Frames written so far (the position of the next frame).
    std::int64_t Position() const { return position_; }
    // Where the next frame lands, as the writer counts it (a resampler's output differs
    // from its input by its ratio and delay): taken instead of the count.
    void SetPosition(std::int64_t position) { position_ = position; }
    // Frames the file must hold to end at `end`.
    std::int64_t FramesUntil(SoundTime end) const;
    // The tolerance in frames: how far a block's place may lie off its capture time.
    std::int64_t ToleranceFrames() const;

  private:
    SoundTime start_;
    int rate_;
    SoundTime tolerance_;
    std::int64_t position_ = 0;
    bool placed_ = false;              // a block has been placed: later ones go by count
    std::int64_t untimedLeftOut_ = 0;  // frames without a capture time before the first
    double offFiltered_ = 0;           // the clock's lead on the count, smoothed (frames)
    int outputRate_;
};

class SoundRecorder {
  public:
    // Starts capturing from `source` of `server` for a recording whose time line starts
    // at `start`, into a new file `wavPath`; a `start` of 0 is told later (StartAt), and
    // the sound that comes before then is kept for it. Returns at once: the source is opened on the
    // recorder's own thread, and tried again once a second while it cannot be opened or
    // after it went away; what it delivers then goes in at its capture time. Never
    // throws: a recording without sound is still a recording; Problem() says why there
    // is none.
    SoundRecorder(SoundServer& server, const std::string& source, std::string wavPath,
                  SoundTime start);
    // The same, with the source chosen on the recorder's thread before each attempt
    // (choosing may ask the server, which can hang).
    SoundRecorder(SoundServer& server, std::function<std::string(SoundServer&)> chooseSource,
                  std::string wavPath, SoundTime start);
    ~SoundRecorder();  // stops as Stop(SoundNow()) would, if not stopped
    SoundRecorder(const SoundRecorder&) = delete;
    SoundRecorder& operator=(const SoundRecorder&) = delete;

    // The time line starts at `start`: the capture time of the recording's first
    // picture, known once it came. Only the first call counts, and only when the
    // recorder was made without a start; Stop without one ends an empty file.
    void StartAt(SoundTime start);
    // The highest level (0..1, of full scale) since the last call; for a meter.
    float TakePeak();
    // Why there is no sound (yet, or any more); empty while sound is recorded.
    std::string Problem() const;
    // Ends the file at `end` (silence up to it when the sound stopped earlier, the rest
    // left out when it ran on), patches the header's sizes and syncs the file to disk.
    // Returns within a bounded time even when the server hangs.
    SoundReport Stop(SoundTime end);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tl::audio
