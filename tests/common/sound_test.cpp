#include "common/sound.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "common/wav.h"
#include "support/temp_dir.h"
#include "support/wait_scale.h"

namespace tl {
namespace {

// What `calls` print on the standard error (ALSA's library complains there of a missing
// card or configuration unless it is told not to).
std::string StandardErrorOf(const testing::TempDir& dir, const std::function<void()>& calls) {
    const std::string file = dir / "stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || fd < 0) {
        ADD_FAILURE() << "cannot redirect the standard error";
        return {};
    }
    ::dup2(fd, 2);
    ::close(fd);
    calls();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The test machines have no sound card: every call must return promptly and print
// nothing. Where a card exists the same calls play the sound.
TEST(Sound, MissingFilesAndDevicesAreSilent) {
    testing::TempDir dir;
    const auto wav = MakeWav16(std::vector<std::int16_t>(4410, 1000), 44100);
    std::ofstream(dir / "beep.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    dir.Touch("junk.wav", "not a sound");

    std::chrono::steady_clock::duration startingTook{};
    const std::string printed = StandardErrorOf(dir, [&] {
        const auto start = std::chrono::steady_clock::now();
        PlaySoundFile(dir / "missing.wav");
        PlaySoundFile(dir / "junk.wav");
        PlaySoundFile(dir / "beep.wav");
        PlaySoundFile(dir / "beep.wav");  // replaces the one still playing
        startingTook = std::chrono::steady_clock::now() - start;
        PlayTone(880, 50);
        StopSounds();
        PlaySoundFile(dir / "beep.wav");  // the player starts again after a stop
        StopSounds();
    });
    // Starting a sound never waits for it (a guard against a blocking player, not a
    // measure of speed).
    EXPECT_LT(startingTook, testing::Stretched(std::chrono::seconds(1)));
    EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace tl
