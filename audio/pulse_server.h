#pragma once

// The desktop's sound server through its client library (libpulse): PulseAudio itself, or
// PipeWire, which serves the same protocol. The library's own thread (a threaded main
// loop) talks to the server; the calls below take its lock only briefly and wait for an
// answer a bounded time, so that a hung or stopped server never holds up the caller.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/sound_source.h"

namespace tl::audio {

// A record stream's timing report as libpulse hands it over (pa_timing_info), in the
// units that matter here.
struct RecordTimingReport {
    std::int64_t writeIndex = 0;    // bytes the server had put into the stream
    std::int64_t readIndex = 0;     // bytes this client had taken out of it
    std::int64_t sourceMicros = 0;  // captured by the device, not yet in the stream
    // The report's moment on the wall clock: the server's sending time. libpulse takes it
    // from the server when the clocks agree and estimates it (the client's request time
    // plus half the round trip) when they do not; either way the report's transport time
    // (transport_usec) lies after it and is no part of the sound's age.
    SoundTime reportWallMicros = 0;
    bool indexCorrupt = false;  // a flush or seek since the report was asked for
};

// When the frame at the report's read index was captured, on the monotonic clock, given
// the wall clock and the monotonic clock read together now; 0 when the report cannot
// say (an index corrupt or negative, no format).
SoundTime FrameCapturedAtReadIndex(const RecordTimingReport& report, SoundFormat format,
                                   SoundTime wallNow, SoundTime monotonicNow);

// The capture times of a record stream's frames, from its timing reports (each through
// FrameCapturedAtReadIndex). PipeWire's pulse server sees its stream's write index only in
// steps of its chunks (1024 frames, 21 ms at 48 kHz) and counts no latency, so each of its
// reports places the sound late, by a different part of a chunk each time; taken as they
// come, the reports moved a stream's times back and forth by up to 21 ms, and the time
// line cut or padded sound at each move. So the earliest placement holds: a report that
// places the sound earlier holds at once, a later one only as fast as a slow microphone
// clock could make it (1 ms a second, over three times the 300 ppm of a poor one), and a
// later one by more than a chunk explains (kLaterAtOnceUs) at once, as sound the server lost.
class ReportedCaptureTimes {
  public:
    static constexpr SoundTime kLaterAtOnceUs = 30000;

    explicit ReportedCaptureTimes(int rate);
    // A new report: the stream's frame `frame` (counted from its start) was captured at
    // `captured`, said at `now` (the same clock).
    void Report(std::int64_t frame, SoundTime captured, SoundTime now);
    // When the stream's frame `frame` was captured; 0 before the first report.
    SoundTime At(std::int64_t frame) const;

  private:
    SoundTime Offset(std::int64_t frame) const;

    int rate_;
    SoundTime start_ = 0;  // when frame 0 was captured, as the reports so far place it
    SoundTime lastReport_ = 0;
    bool reported_ = false;
};

class PulseSoundServer final : public SoundServer {
  public:
    // `applicationName` is what the server shows for this client (in the desktop's
    // sound settings, for example). Nothing is connected until the first call.
    explicit PulseSoundServer(std::string applicationName = "Tarnlight");
    // Stops watching, and the library's thread once the last stream is gone.
    ~PulseSoundServer() override;
    PulseSoundServer(const PulseSoundServer&) = delete;
    PulseSoundServer& operator=(const PulseSoundServer&) = delete;

    // Connects when not connected (again, after the server went away); waits at most
    // about two seconds for the server's answer.
    bool Available(std::string* why = nullptr) override;
    std::vector<SourceInfo> Sources() override;
    std::string DefaultSource() override;
    // `changed` runs on the library's thread with its lock held, when a source comes or
    // goes and when the server goes away or comes back (checked once a second while a
    // watcher is set). It must only post to its own thread: a call back into this
    // server from inside it would deadlock. Returns after a running call has finished;
    // none runs after WatchSources({}) or the destructor.
    void WatchSources(std::function<void()> changed) override;
    // The stream asks for 16-bit samples at the source's own rate, mono or stereo (the
    // server mixes more channels down), in blocks of about 40 ms. A named source is
    // kept: when it goes, the stream fails ("The microphone was unplugged") instead of
    // moving to another microphone. The handlers run on the library's thread; the
    // stream's destructor may run anywhere, also inside them.
    std::unique_ptr<SoundStream> Open(const std::string& source, BlockHandler block,
                                      FailureHandler failed, std::string* why) override;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tl::audio
