#pragma once

// The frame walk in its plainest form, against which the library's scan (large reads,
// memchr, remembered offsets) is checked: one window read from each frame's first byte,
// a byte-by-byte search for the first FF D9 pair after that byte. Used by the tests, the
// fuzzer and the benchmark.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "viewer/frame_scan.h"

namespace tl::viewer::reference {

inline std::optional<std::size_t> FindFrameEnd(const std::uint8_t* window, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        if (window[i] == 0xD9 && window[i - 1] == 0xFF) {
            return i;
        }
    }
    return std::nullopt;
}

struct Frame {
    std::int64_t offset = 0;
    std::size_t length = 0;
    bool operator==(const Frame&) const = default;
};

// The frames of a whole file held in memory.
inline std::vector<Frame> Frames(std::span<const std::uint8_t> file) {
    std::vector<Frame> frames;
    std::size_t offset = 0;
    while (offset < file.size()) {
        const std::size_t n = std::min(FrameWindowSize, file.size() - offset);
        const auto end = FindFrameEnd(file.data() + offset, n);
        if (!end) {
            break;
        }
        frames.push_back({static_cast<std::int64_t>(offset), *end + 1});
        offset += *end + 1;
    }
    return frames;
}

// The walk on a file: reads a full window at every frame, as the plain design does. Returns
// the frame count, and the offset of frame `stopAt` (when it exists) in `stopOffset`.
inline std::int32_t WalkFile(const std::string& fileName, std::int32_t stopAt = 0,
                             std::int64_t* stopOffset = nullptr) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    std::vector<std::uint8_t> window(FrameWindowSize);
    std::int64_t offset = 0;
    std::int32_t count = 0;
    for (;;) {
        if (count + 1 == stopAt && stopOffset != nullptr) {
            *stopOffset = offset;
        }
        const ssize_t n = ::pread(fd, window.data(), window.size(), static_cast<off_t>(offset));
        if (n <= 0) {
            break;
        }
        const auto end = FindFrameEnd(window.data(), static_cast<std::size_t>(n));
        if (!end) {
            break;
        }
        ++count;
        offset += static_cast<std::int64_t>(*end + 1);
        if (count == stopAt) {
            break;
        }
    }
    ::close(fd);
    return count;
}

}  // namespace tl::viewer::reference
