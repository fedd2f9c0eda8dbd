#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tl {

// Uncompressed PCM from a RIFF/WAVE file: 8-bit unsigned or 16-bit signed samples,
// any channel count and rate. Other encodings are not played.
struct PcmClip {
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    std::vector<std::uint8_t> samples;  // interleaved, little-endian as in the file
};

// Parses a WAV file's bytes; nothing for anything that is not plain PCM WAV.
std::optional<PcmClip> ParseWav(std::string_view bytes);

// A 16-bit mono WAV file of the given samples: what data/snapshot2.wav and the tests
// are made from.
std::vector<std::uint8_t> MakeWav16(const std::vector<std::int16_t>& samples, int sampleRate);

}  // namespace tl
