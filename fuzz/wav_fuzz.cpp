// Any bytes as a WAV file: parsing must never read outside the input, and what it
// accepts must be whole sample frames.
#include <cstdint>
#include <string_view>

#include "common/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto clip = tl::ParseWav(std::string_view(reinterpret_cast<const char*>(data), size));
    if (clip) {
        const std::size_t frame = static_cast<std::size_t>(clip->channels) *
                                  static_cast<std::size_t>(clip->bitsPerSample / 8);
        if (frame == 0 || clip->samples.size() % frame != 0 || clip->samples.size() > size) {
            __builtin_trap();
        }
    }
    return 0;
}
