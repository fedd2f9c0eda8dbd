#include "common/sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "common/wav.h"
#include "support/temp_dir.h"

namespace tl {
namespace {

// The test machines have no sound card: every call must return promptly and quietly.
// Where a card exists the same calls play the sound.
TEST(Sound, MissingFilesAndDevicesAreSilent) {
    testing::TempDir dir;
    const auto wav = MakeWav16(std::vector<std::int16_t>(4410, 1000), 44100);
    std::ofstream(dir / "beep.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    dir.Touch("junk.wav", "not a sound");

    const auto start = std::chrono::steady_clock::now();
    PlaySoundFile(dir / "missing.wav");
    PlaySoundFile(dir / "junk.wav");
    PlaySoundFile(dir / "beep.wav");
    PlaySoundFile(dir / "beep.wav");  // replaces the one still playing
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    PlayTone(880, 50);
    StopSounds();
    PlaySoundFile(dir / "beep.wav");  // the player starts again after a stop
    StopSounds();
}

}  // namespace
}  // namespace tl
