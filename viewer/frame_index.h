#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tl::viewer {

// What identifies one file on disk and tells whether its bytes may have changed.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;  // modification time in nanoseconds since the epoch
};

// The state of an open file. Throws tl::Error when fstat fails.
FileState StateOf(int fd);

// Reads at `offset` until `size` bytes are in or the file ends; returns the count read.
// Throws tl::Error on a read error.
std::size_t ReadAt(int fd, std::int64_t offset, std::uint8_t* into, std::size_t size);

// The frame boundaries of one file found so far, so that frame N is reached by one look-up
// instead of a walk over N - 1 frames. Entry k of the list is the offset just past the end
// marker of frame k + 1, which is also where frame k + 2 begins. The index holds only ends
// that the window rule produced on the file's present bytes; it is extended by counting,
// by seeking and by playback, always contiguously from frame 1.
//
// Whether the bytes are still those the ends were found in is checked by the cache
// (FrameIndexCache::Validate); an index that fails the check is emptied.
class FrameIndex {
  public:
    // Number of frames whose ends are known.
    std::int32_t KnownFrames() const;

    // Offset just past frame `number`'s end marker; 0 for frame 0. number <= KnownFrames().
    std::int64_t EndOfFrame(std::int32_t number) const;

    // Records that frame `number`, which begins at `start`, ends just before `end`. Kept
    // only when it continues the known list (the frame right after the last known one,
    // starting where that one ended); anything else is ignored.
    void Record(std::int32_t number, std::int64_t start, std::int64_t end);

    // Scans on from the last known end until `wanted` frames are known or the window rule
    // finds no further frame. Returns KnownFrames(). When the scan ran out of frames, the
    // file's size at that moment is remembered, so a count of the unchanged file needs no
    // read at all.
    std::int32_t ExtendTo(int fd, std::int32_t wanted, std::vector<std::uint8_t>& buffer,
                          std::uint64_t& bytesRead);

    // True when the known ends were last confirmed on a file of this state.
    bool Confirmed(const FileState& state) const;

    // Drops every known end, for a file whose bytes turned out to differ from them.
    void Forget();

  private:
    friend class FrameIndexCache;

    // Guards every member below: an index may be shared by walkers on any thread.
    mutable std::mutex mutex_;
    std::vector<std::int64_t> ends_;
    // The state in which the known ends were last confirmed.
    FileState state_;
    // Set when a scan found no further frame in the file of this state.
    std::optional<FileState> exhaustedAt_;
    // A hash of the first bytes of the file and of the bytes just before
    // fingerprintEnd_ (a known frame end), taken when the ends were last confirmed.
    std::int64_t fingerprintEnd_ = 0;
    std::uint64_t fingerprint_ = 0;
};

// Frame indexes of recently opened files, keyed to the file's device and inode. Before an
// index is handed out its recorded size and modification time are compared with the
// file's, and a hash of the bytes around the last confirmed end is taken again:
// - same size and time and the same hash: kept;
// - grown and the same hash: the file was appended to; the known ends stay, the tail is
//   scanned again;
// - shrunk, rewritten at the same size (another time) or a different hash: emptied, the
//   file is scanned afresh.
// A file replaced under the same name has another inode and so another entry.
class FrameIndexCache {
  public:
    explicit FrameIndexCache(std::size_t capacity = 16) : capacity_(capacity) {}

    // The checked index of the open file `fd` in its present state.
    std::shared_ptr<FrameIndex> IndexFor(int fd, const FileState& state);

    // Checks an index handed out earlier against the file's present state, emptying it
    // when the bytes may have changed.
    static void Validate(FrameIndex& index, int fd, const FileState& state);

    void Clear();
    std::size_t Entries() const;

  private:
    std::size_t capacity_;
    // Guards entries_ and useCounter_.
    mutable std::mutex mutex_;
    struct Entry {
        std::shared_ptr<FrameIndex> index;
        std::uint64_t lastUse = 0;
    };
    std::map<std::pair<dev_t, ino_t>, Entry> entries_;
    std::uint64_t useCounter_ = 0;
};

// The cache that the program's readers share unless they are given another one.
FrameIndexCache& SharedFrameIndexCache();

}  // namespace tl::viewer
