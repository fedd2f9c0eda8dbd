/*
 * Turns blocks of samples into one continuous run of frames in the sink, whose length serves as
 * the position on the time line. Blocks pass through PlaceNow, where the timeline decides the
 * silence before, the frames to skip and the resampler's rate. End comes last, because it empties
 * the resampler and then fits the length.
 */
#include "audio/sound_placer.h"

#include <algorithm>

namespace tl::audio {

SoundPlacer::SoundPlacer(SoundTime start, SoundFormat format, SoundSink& sink)
    : format_(format),
      sink_(sink),
      timeline_(start, format.rate),
      resampler_(format.rate, format.channels) {}

void SoundPlacer::Flush() {
    out_.clear();
    resampler_.Flush(out_);
    sink_.Write(out_.data(), static_cast<std::int64_t>(out_.size()) / format_.channels);
}

void SoundPlacer::FillGap(std::int64_t frames) {
    if (frames <= 0) {
        return;
    }
    // What the resampler holds goes before the silence, which goes straight to the file
    // (a hole there, however long).
    Flush();
    const std::int64_t at = sink_.Frames();
    silenceFilled_ += frames;
    // A gap that starts where the last one ended extends it: 480 frames from 1000, then 240 at
    // 1480, become one gap of 720.
    if (!gaps_.empty() && gaps_.back().from + gaps_.back().frames == at) {
        gaps_.back().frames += frames;
    } else {
        gaps_.push_back({at, frames});
    }
    sink_.WriteSilence(frames);
}

void SoundPlacer::Place(SoundTime captured, std::int64_t frames, const std::int16_t* samples) {
    if (captured != 0 && !timed_) {
        timed_ = true;
        first_.assign(samples, samples + frames * format_.channels);
        firstCaptured_ = captured;
        firstFrames_ = frames;
        return;
    }
    // With 1920 frames held at 48 kHz, the waiting block goes 40000 us before this one; if this
    // one has no time, it keeps its own.
    PlaceFirst(captured != 0 ? captured - firstFrames_ * 1000000 / format_.rate : 0);
    PlaceNow(captured, frames, samples);
}

void SoundPlacer::PlaceFirst(SoundTime byNext) {
    if (first_.empty()) {
        return;
    }
    const std::vector<std::int16_t> first = std::move(first_);
    first_.clear();
    PlaceNow(byNext > 0 ? byNext : firstCaptured_, firstFrames_, first.data());
}

void SoundPlacer::PlaceNow(SoundTime captured, std::int64_t frames, const std::int16_t* samples) {
    // Frames still inside the resampler count as placed; otherwise the position would seem too
    // early.
    timeline_.SetPosition(sink_.Frames() + resampler_.Held());
    const SoundTimeline::Placement placement = timeline_.Place(captured, frames);
    framesTrimmed_ += placement.skip;
    FillGap(placement.silenceBefore);
    resampler_.SetOutputRate(placement.outputRate);
    out_.clear();
    resampler_.Process(samples + placement.skip * format_.channels, frames - placement.skip, out_);
    sink_.Write(out_.data(), static_cast<std::int64_t>(out_.size()) / format_.channels);
}

void SoundPlacer::End(SoundTime end) {
    // A lone timed block is still waiting here and would be lost.
    PlaceFirst(0);
    Flush();
    const std::int64_t wanted = timeline_.FramesUntil(end);
    const std::int64_t held = sink_.Frames();
    // This padding stays out of silenceFilled_ and gaps_.
    if (held < wanted && wanted - held <= timeline_.ToleranceFrames()) {
        // Sound captured up to the end came, and lies within the tolerance of its place
        // (the following of the source's clock lags by a few milliseconds): padding, no
        // loss.
        sink_.WriteSilence(wanted - held);
    } else if (held < wanted) {
        FillGap(wanted - held);
    } else if (held > wanted) {
        framesTrimmed_ += held - wanted;
        sink_.Truncate(wanted);
    }
}

}  // namespace tl::audio
