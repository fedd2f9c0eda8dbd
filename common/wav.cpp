/*
 * Reads PCM clips out of WAV bytes and builds mono WAV files. The reader walks the chunks after
 * the 12-byte header, needs a valid format chunk before the sample data, and returns at the first
 * data chunk, ignoring whatever follows. Both directions go through helpers that handle header
 * numbers one byte at a time, so neither the host's byte order nor the alignment of the input
 * matters.
 */
#include "common/wav.h"

#include <array>
#include <cstring>

namespace tl {
namespace {

std::uint32_t Le32(const char* p) {
    // Through unsigned char first, as a negative char would spread its sign bits over the upper
    // bytes.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}

std::uint16_t Le16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                      static_cast<unsigned char>(p[1]) << 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::optional<PcmClip> ParseWav(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
        return std::nullopt;
    }
    PcmClip clip;
    bool haveFormat = false;
    std::size_t pos = 12;
    // Chunks: four-character id, 32-bit size, data padded to an even length.
    while (bytes.size() - pos >= 8) {
        const std::string_view id = bytes.substr(pos, 4);
        const std::uint32_t size = Le32(bytes.data() + pos + 4);
        pos += 8;
        // Cannot wrap: the loop condition guaranteed the 8 bytes just skipped.
        const std::size_t available = bytes.size() - pos;
        if (id == "fmt ") {
            if (size < 16 || available < 16) {
                return std::nullopt;
            }
            const char* f = bytes.data() + pos;
            const std::uint16_t tag = Le16(f);
            clip.channels = Le16(f + 2);
            // A rate above the int range turns negative here and fails the lower limit below.
            clip.sampleRate = static_cast<int>(Le32(f + 4));
            clip.bitsPerSample = Le16(f + 14);
            // 1 = PCM; 0xFFFE = WAVE_FORMAT_EXTENSIBLE, accepted for its PCM sub-format
            // sizes only.
            if ((tag != 1 && tag != 0xFFFE) || clip.channels < 1 || clip.channels > 8 ||
                clip.sampleRate < 1000 || clip.sampleRate > 384000 ||
                (clip.bitsPerSample != 8 && clip.bitsPerSample != 16)) {
                return std::nullopt;
            }
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) {
                return std::nullopt;
            }
            // A truncated file plays what is there.
            const std::size_t take = size < available ? size : available;
            const std::size_t frame =
                static_cast<std::size_t>(clip.channels) * (clip.bitsPerSample / 8);
            // Drops a partial last frame: 16-bit stereo has 4-byte frames, so 10 bytes keep 8. The
            // format check keeps frame above zero.
            const std::size_t whole = take - take % frame;
            clip.samples.assign(bytes.data() + pos, bytes.data() + pos + whole);
            return clip;
        }
        if (size > available) {
            return std::nullopt;
        }
        // A size of 5 moves on by 6.
        pos += size + (size & 1);
        // Keeps pos within the input, as the loop condition's unsigned subtraction would wrap
        // otherwise. An odd last chunk without its padding byte is refused here.
        if (pos > bytes.size()) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::vector<std::uint8_t> MakeWav16(const std::vector<std::int16_t>& samples, int sampleRate) {
    const std::size_t dataBytes = samples.size() * 2;
    std::array<std::uint8_t, 44> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes, hence 36 of the 44 header bytes: 100 samples
    // give 236 in a file of 244.
    Put32(h.data() + 4, static_cast<std::uint32_t>(36 + dataBytes));
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    Put32(h.data() + 16, 16);
    Put16(h.data() + 20, 1);  // PCM
    Put16(h.data() + 22, 1);  // mono
    Put32(h.data() + 24, static_cast<std::uint32_t>(sampleRate));
    // Bytes per second: one channel of 2 bytes a sample.
    Put32(h.data() + 28, static_cast<std::uint32_t>(sampleRate) * 2);
    Put16(h.data() + 32, 2);
    Put16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    Put32(h.data() + 40, static_cast<std::uint32_t>(dataBytes));
    std::vector<std::uint8_t> out(h.begin(), h.end());
    out.reserve(h.size() + dataBytes);
    for (std::int16_t s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

}  // namespace tl
