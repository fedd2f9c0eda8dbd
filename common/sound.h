#pragma once

#include <string>

namespace tl {

// Starts playing a WAV file on the default sound device and returns at once; a new
// sound replaces one still playing. A missing file, an unplayable file or a machine
// without a sound device plays nothing and reports nothing.
void PlaySoundFile(const std::string& fileName);

// Plays a sine tone and returns when it has finished (or at once without a device).
void PlayTone(int frequencyHz, int durationMs);

// Ends the player thread; called at program end (and by tests). Playing again later
// starts it anew.
void StopSounds();

}  // namespace tl
