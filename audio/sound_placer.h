#pragma once

// Puts a capture stream's blocks into a recording's sound file at their place on the time
// line: the clock followed by resampling, gaps filled with silence, what ran ahead left
// out. Plain, no threads: the recorder's writer thread uses it, a test its own sink.

#include <cstdint>
#include <vector>

#include "audio/drift_resampler.h"
#include "audio/sound_recorder.h"

namespace tl::audio {

// Where the sound goes: the WAV file, or a test's counter.
class SoundSink {
  public:
    virtual ~SoundSink() = default;
    virtual void Write(const std::int16_t* samples, std::int64_t frames) = 0;
    virtual void WriteSilence(std::int64_t frames) = 0;
    virtual void Truncate(std::int64_t frames) = 0;
    virtual std::int64_t Frames() const = 0;
};

class SoundPlacer {
  public:
    // For a time line that starts at `start`, sound of `format` into `sink`.
    SoundPlacer(SoundTime start, SoundFormat format, SoundSink& sink);

    // Places a block of `frames` frames captured at `captured` (0: unknown). The first
    // block with a time waits for the next one: a stream's first time comes from the
    // server's first timing report and is often off by a part of a block (PipeWire: about
    // 20 ms), which put a short hole right after the first block; the first block goes
    // where the second one's time says instead, less its own length.
    void Place(SoundTime captured, std::int64_t frames, const std::int16_t* samples);
    // Ends the sound at `end`: what the resampler holds comes out, then silence up to the
    // end (a gap when more is missing than the time line's tolerance), or what ran on past
    // it is left out.
    void End(SoundTime end);

    std::int64_t SilenceFilled() const { return silenceFilled_; }
    std::int64_t FramesTrimmed() const { return framesTrimmed_; }
    const std::vector<SoundGap>& Gaps() const { return gaps_; }

  private:
    void PlaceNow(SoundTime captured, std::int64_t frames, const std::int16_t* samples);
    void PlaceFirst(SoundTime byNext);
    void FillGap(std::int64_t frames);
    void Flush();

    SoundFormat format_;
    SoundSink& sink_;
    SoundTimeline timeline_;
    DriftResampler resampler_;
    std::vector<std::int16_t> out_;
    std::int64_t silenceFilled_ = 0;
    std::int64_t framesTrimmed_ = 0;
    std::vector<SoundGap> gaps_;
    bool timed_ = false;               // a block with a time has come
    std::vector<std::int16_t> first_;  // the first such block, while it waits
    SoundTime firstCaptured_ = 0;
    std::int64_t firstFrames_ = 0;
};

}  // namespace tl::audio
