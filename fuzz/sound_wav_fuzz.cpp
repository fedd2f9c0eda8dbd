// Any bytes as a recording's WAV file left over from a crash: reading the header must stay
// within its few KiB and accept only 16-bit PCM; the repair must touch only what the
// reading accepts, and leave a file whose header says exactly the whole frames it holds.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/wav_file.h"

namespace {

void Check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tl::audio;
    char name[] = "/tmp/sound_wav_fuzz_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        return 0;
    }
    ::close(fd);
    const std::string path = name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    WavInfo info;
    const bool accepted = ReadWavInfo(path, info);
    if (accepted) {
        Check(info.format.channels >= 1 && info.format.channels <= 8);
        Check(info.format.rate >= 1 && info.format.rate <= 384000);
        Check(info.dataOffset >= 44 && info.dataOffset <= 4096 &&
              static_cast<std::size_t>(info.dataOffset) <= size);
        Check(info.frames >= 0);
    }
    const std::vector<char> before = ReadAll(path);
    const bool repaired = RepairWavHeader(path);
    Check(repaired == accepted);
    if (!accepted) {
        Check(ReadAll(path) == before);
    } else {
        WavInfo after;
        Check(ReadWavInfo(path, after));
        Check(after.dataOffset == info.dataOffset);
        const std::int64_t frameBytes = std::int64_t{2} * info.format.channels;
        const auto length = static_cast<std::int64_t>(size);
        Check(after.frames == (length - info.dataOffset) / frameBytes);
        Check(static_cast<std::int64_t>(ReadAll(path).size()) ==
              info.dataOffset + after.frames * frameBytes);
    }
    ::unlink(path.c_str());
    return 0;
}
