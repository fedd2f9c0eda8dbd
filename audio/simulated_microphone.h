#pragma once

// The simulated camera's own microphone, for trying the program and for measuring
// picture and sound against each other: "Simulated Microphone", paced by the monotonic
// clock the simulated camera's frames follow, silent except for a short 1 kHz click
// (10 ms) at the very moment the camera's bright square starts to move (every 6 s of
// scene time). Its blocks go through the same timing code as a real source's; only the
// server is replaced.

#include <functional>
#include <memory>
#include <string>

#include "audio/sound_source.h"

namespace tl::audio {

struct SimulatedMicrophoneSetup {
    std::string name = "tarnlight.simulated-microphone";
    std::string description = "Simulated Microphone";
    // On the simulated camera's USB device (SourceOnUsbDevice matches it).
    std::string sysfsPath;
    int rate = 48000;
    int channels = 1;
    // How far its sample clock runs off the monotonic one, in parts per million: a USB
    // microphone's crystal is tens to hundreds of ppm off (positive: it delivers more
    // frames a second than its rate). Its blocks' capture times tell the truth, as a
    // sound server's do.
    double clockPpm = 0;
    // The moment the camera's scene time 0 is (its stream start) on the monotonic clock;
    // 0 while the camera does not stream (then the microphone hears only silence).
    std::function<SoundTime()> sceneOrigin;
    // Whether the camera it belongs to is plugged in (empty: always): a webcam's
    // microphone goes with the camera. Asked for every block and every list.
    std::function<bool()> present;
};

// A sound server that offers the simulated microphone as its first source, and the
// sources of `other` (may be null) after it; the simulated microphone is its default
// source. Opening another source goes to `other`.
class SimulatedSoundServer final : public SoundServer {
  public:
    SimulatedSoundServer(std::shared_ptr<SoundServer> other, SimulatedMicrophoneSetup setup);
    ~SimulatedSoundServer() override;

    bool Available(std::string* why = nullptr) override;
    std::vector<SourceInfo> Sources() override;
    std::string DefaultSource() override;
    void WatchSources(std::function<void()> changed) override;
    std::unique_ptr<SoundStream> Open(const std::string& source, BlockHandler block,
                                      FailureHandler failed, std::string* why) override;

    // --- Faults, as a real source shows them ---
    // The microphone goes away (with its camera): open streams fail ("The microphone was
    // unplugged", from their own threads), it leaves the list (WatchSources' function runs
    // on the caller's thread, before Unplug returns), opening it fails.
    void Unplug();
    void Replug();
    // The next `ms` of sound never arrive (a server that stalls, an overrun in the
    // device): the blocks after the gap carry their true capture times.
    void DropNext(int ms);

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace tl::audio
