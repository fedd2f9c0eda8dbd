#pragma once

// The level meters beside the recording clock and in Options.

namespace tl::audio {

// A sound level as sound programs show one: in decibels of full scale, from -60 dB (empty)
// to 0 dB (full), so that speech some 30 dB below full scale fills half of it (on a
// straight scale it would fill 3 %); rising at once to a new peak and falling back at
// 20 dB a second, so that a short sound stays in sight for a moment.
class LevelMeter {
  public:
    // For a meter that is updated every `tickSeconds`.
    explicit LevelMeter(double tickSeconds);

    // The position (0..100) after a tick whose highest level was `peak` (0..1 of full
    // scale).
    int Next(float peak);

  private:
    double fallPerTick_;
    double shownDb_;
};

}  // namespace tl::audio
