#pragma once

// Frames of an MJPEG stream file: complete JPEG images back to back, no index, no count.
// A frame is found by its end marker alone: the first FF D9 pair after the frame's first
// byte ends it, and a frame is at most FrameWindowSize bytes long. A longer frame, or an
// unfinished one at the end of the file, ends the stream as if the file ended there.
//
// The visible results (which bytes make frame N, where counting stops, frames appended
// while a file is open) are those of a walk that reads one window from each frame's first
// byte. The cost is not: frame ends are found with large reads and memchr, and remembered
// per file (FrameIndexCache, a sparse index of bounded size), so counting an unchanged
// file again and reaching frame N cost the same for every N.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "viewer/frame_index.h"

namespace tl::viewer {

// The size of every read of a frame: the longest frame that can be found, end marker
// included.
inline constexpr std::size_t FrameWindowSize = 2'097'152;

// The smallest i with max(from, 1) <= i < window.size(), window[i] = 0xD9 and
// window[i - 1] = 0xFF; none when there is no such i. `window` holds the bytes that a read
// actually delivered. Index 0 is never taken as a marker's second byte, so a frame has at
// least two bytes. `from` lets a caller that fills the window piece by piece go on where
// its last search ended.
std::optional<std::size_t> FindFrameEnd(std::span<const std::uint8_t> window, std::size_t from = 1);

// One read of the walker.
struct FrameRead {
    bool found = false;
    std::int32_t number = 0;              // the frame's number (from 1) when found
    std::span<const std::uint8_t> bytes;  // the frame, end marker included; valid until the
                                          // walker's next read
};

// Reads the frames of one file in order. Opened read-only; Linux has no share modes, so
// another program may append meanwhile, and AtEnd sees it.
class FrameWalker {
  public:
    // Opens the file at frame 0. Throws tl::Error naming the file when it cannot be opened.
    // `cache` (may be null) supplies and keeps the file's frame index; without one the
    // walker keeps an index of its own for its lifetime.
    explicit FrameWalker(const std::string& fileName,
                         FrameIndexCache* cache = &SharedFrameIndexCache());
    ~FrameWalker();
    FrameWalker(const FrameWalker&) = delete;
    FrameWalker& operator=(const FrameWalker&) = delete;

    // True when the offset of the next frame is at or beyond the file's size, taken afresh.
    bool AtEnd();

    // Back to offset 0, frame 0.
    void Restart();

    // The next frame, found by the window rule from the current offset. Not found leaves
    // the walker unchanged. Throws tl::Error on a read error.
    FrameRead ReadNextFrame();

    // Moves past the frames numbered below `target`, as far as the file has frames, so that
    // the next ReadNextFrame delivers frame `target` when it exists. Never moves backwards.
    // Returns the frame number reached. Uses the index: a frame already known costs at most
    // a short scan from the nearest mark before it, whatever its number.
    std::int32_t SkipTo(std::int32_t target);

    void Close();

    std::int64_t Offset() const { return offset_; }
    std::int32_t FrameNumber() const { return number_; }
    // Bytes this walker has read from the file, scans included.
    std::uint64_t BytesRead() const { return bytesRead_; }

  private:
    void CheckIndex();
    // True when the walker stands on a frame end that the index knows: at the start, or
    // reached through the index or along it since it was last emptied.
    bool OnIndex() const;

    std::string fileName_;
    int fd_ = -1;
    std::int64_t offset_ = 0;
    std::int32_t number_ = 0;
    std::uint64_t bytesRead_ = 0;
    // The length of the last frame found by a search, for the size of the next first read.
    std::size_t lastLength_ = 0;
    std::shared_ptr<FrameIndex> index_;
    // The index's generation when the walker last stood on one of its ends.
    std::optional<std::uint64_t> onIndexOf_;
    // One window per walker, allocated on its first read and left uninitialised: a seek
    // that reads one frame should not pay for clearing 2 MiB.
    std::unique_ptr<std::uint8_t[]> window_;
    std::vector<std::uint8_t> scanBuffer_;
};

// The number of complete frames in the file: the frames a walk from the start delivers
// until the file ends or no further frame is found. Throws tl::Error when the file cannot
// be opened or read. Counting stops at 2^31 - 2 frames, the last frame a 32-bit
// number can skip to.
std::int32_t CountFrames(const std::string& fileName,
                         FrameIndexCache* cache = &SharedFrameIndexCache());

// The frame where playback starts for a requested frame number: below 1 gives 1; above
// knownCount gives a fresh count of the file (so frames appended since it was opened are
// reached), or 1 when that count is 0; otherwise the requested frame.
std::int32_t TargetFrame(std::int32_t requested, std::int32_t knownCount,
                         const std::string& fileName,
                         FrameIndexCache* cache = &SharedFrameIndexCache());

}  // namespace tl::viewer
