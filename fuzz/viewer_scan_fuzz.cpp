// Any bytes as an MJPEG stream file: counting, walking and seeking must find the frames
// that the plain walk (one window read per frame, a byte-by-byte search) finds, before and
// after the file grows.
//
// Input: the first byte picks a frame to seek to and where the file is cut for the growth
// step; the rest is the file, where FE n stands for a run of 2 MiB - 64 + n zero bytes, so
// that frames around the window size are within the fuzzer's reach, and FD n for
// (n + 1) * 64 three-byte frames (00 FF D9), so that the frame index keeps many marks
// with many frames between them. Seeks go to the chosen frame and to frames spread over
// the whole file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/viewer/frame_scan_reference.h"
#include "viewer/frame_scan.h"

namespace {

using namespace tl::viewer;

std::vector<std::uint8_t> Expand(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes;
    int runs = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE && i + 1 < size && runs < 3) {
            bytes.insert(bytes.end(), FrameWindowSize - 64 + data[i + 1], 0x00);
            ++runs;
            ++i;
        } else if (data[i] == 0xFD && i + 1 < size && runs < 3) {
            for (int k = 0; k < (data[i + 1] + 1) * 64; ++k) {
                bytes.push_back(0x00);
                bytes.push_back(0xFF);
                bytes.push_back(0xD9);
            }
            ++runs;
            ++i;
        } else {
            bytes.push_back(data[i]);
        }
    }
    return bytes;
}

void Write(const std::string& path, const std::uint8_t* data, std::size_t size,
           std::ios::openmode mode) {
    std::ofstream(path, std::ios::binary | mode)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void Check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

// Every way of reaching the frames agrees with the plain walk of `bytes`.
void CheckAgainstPlainWalk(const std::string& path, const std::vector<std::uint8_t>& bytes,
                           FrameIndexCache& cache, std::int32_t seekTarget) {
    const std::vector<reference::Frame> expected = reference::Frames(bytes);
    const auto count = static_cast<std::int32_t>(expected.size());
    Check(CountFrames(path, nullptr) == count);
    Check(CountFrames(path, &cache) == count);

    FrameWalker walker(path, &cache);
    for (const reference::Frame& frame : expected) {
        const FrameRead read = walker.ReadNextFrame();
        Check(read.found && read.bytes.size() == frame.length &&
              walker.Offset() == frame.offset + static_cast<std::int64_t>(frame.length));
    }
    Check(!walker.ReadNextFrame().found);

    for (const std::int32_t target :
         {seekTarget, count / 3 + 1, count / 2, count - seekTarget, count, count + 1}) {
        if (target < 1) {
            continue;
        }
        FrameWalker seeker(path, &cache);
        const std::int32_t reached = seeker.SkipTo(target);
        Check(reached == std::min(target - 1, count));
        const FrameRead read = seeker.ReadNextFrame();
        Check(read.found == (target <= count));
        if (read.found) {
            Check(read.number == target &&
                  seeker.Offset() - static_cast<std::int64_t>(read.bytes.size()) ==
                      expected[static_cast<std::size_t>(target - 1)].offset);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::int32_t seekTarget = 1 + data[0] % 16;
    const std::vector<std::uint8_t> bytes = Expand(data + 1, size - 1);
    const std::size_t cut = bytes.size() * data[0] / 255;

    char path[] = "/tmp/viewer_scan_fuzz_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return 0;
    }
    close(fd);
    // A cache of its own per input: the file name and inode come round again.
    FrameIndexCache cache;
    Write(path, bytes.data(), cut, std::ios::trunc);
    CheckAgainstPlainWalk(path, {bytes.begin(), bytes.begin() + static_cast<long>(cut)}, cache,
                          seekTarget);
    Write(path, bytes.data() + cut, bytes.size() - cut, std::ios::app);
    CheckAgainstPlainWalk(path, bytes, cache, seekTarget);
    unlink(path);
    return 0;
}
