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

// The frame boundaries of one file found so far, so that frame N is reached without a walk
// over N - 1 frames. The ends are known contiguously from frame 1 up to KnownFrames(), but
// only some of them are kept: the end of the last known frame, and a mark at the first end
// at least kMarkSpacing bytes past the previous mark. A frame between two marks is found
// by a short scan from the mark before it. A frame can be two bytes long, so one entry per
// frame could cost several times the file's size; with the marks the index holds at most
// one 16-byte entry per kMarkSpacing bytes of file (0.2 %, twice that with the vector's
// spare room), while every frame of a real recording (tens of KiB or more) still has a
// mark of its own.
//
// The index holds only ends that the window rule produced on the file's bytes as they
// were. Whether they still are is checked by the cache (FrameIndexCache::Validate); on top
// of that, every jump through the index checks that the two bytes before the offset it
// lands on are FF D9, the end of the frame before, and empties the index when they are
// not.
class FrameIndex {
  public:
    // At least this many bytes lie between two marks.
    static constexpr std::int64_t kMarkSpacing = 8192;

    // Number of frames whose ends are known.
    std::int32_t KnownFrames() const;

    // Counts how often the index was emptied. A walker that stands on a known frame end
    // stays on the index while this is unchanged.
    std::uint64_t Generation() const;

    // The offset just past frame `number`'s end marker (0 for frame 0), for
    // number <= KnownFrames(): a mark, or a scan of the frames after the nearest mark
    // before it. None when the bytes there are not what the index expects (the file
    // changed in a way the cache's check could not see); the index is then emptied.
    std::optional<std::int64_t> EndOfFrame(int fd, std::int32_t number,
                                           std::vector<std::uint8_t>& buffer,
                                           std::uint64_t& bytesRead);

    // The end of frame `number` when the index holds it as such (frame 0, a marked frame
    // or the last known one), without reading the file.
    std::optional<std::int64_t> KeptEndOfFrame(std::int32_t number) const;

    // Records that frame `number`, which begins at `start`, ends just before `end`. Kept
    // only when it continues the known list (the frame right after the last known one,
    // starting where that one ended); returns whether it was kept.
    bool Record(std::int32_t number, std::int64_t start, std::int64_t end);

    // Scans on from the last known end until `wanted` frames are known or the window rule
    // finds no further frame. Returns KnownFrames(). When the scan ran out of frames, the
    // file's size at that moment is remembered, so a count of the unchanged file needs no
    // read at all. When the bytes before the last known end are not an end marker, the
    // index is emptied and the scan starts at the beginning of the file.
    std::int32_t ExtendTo(int fd, std::int32_t wanted, std::vector<std::uint8_t>& buffer,
                          std::uint64_t& bytesRead);

    // True when the known ends were last confirmed on a file of this state.
    bool Confirmed(const FileState& state) const;

    // Drops every known end, for a file whose bytes turned out to differ from them.
    void Forget();

    // The bytes this index holds in memory.
    std::size_t MemoryBytes() const;

  private:
    friend class FrameIndexCache;

    struct Mark {
        std::int64_t end;     // offset just past the frame's end marker
        std::int32_t number;  // the frame's number
    };

    void AddEnd(std::int64_t end);
    void ForgetLocked();
    // True when the two bytes before `offset` are FF D9 (always for offset 0).
    static bool EndMarkerBefore(int fd, std::int64_t offset, std::uint64_t& bytesRead);

    // Guards every member below: an index may be shared by walkers on any thread.
    mutable std::mutex mutex_;
    std::vector<Mark> marks_;
    std::int32_t known_ = 0;
    std::int64_t lastEnd_ = 0;
    std::uint64_t generation_ = 0;
    // The state in which the known ends were last confirmed.
    FileState state_;
    // Set when a scan found no further frame in the file of this state.
    std::optional<FileState> exhaustedAt_;
    // A hash of the first bytes of the file and of the bytes just before
    // fingerprintEnd_ (the file's size when the ends were last confirmed).
    std::int64_t fingerprintEnd_ = 0;
    std::uint64_t fingerprint_ = 0;
};

// Frame indexes of recently opened files, keyed to the file's device and inode. Before an
// index is handed out its recorded size and modification time are compared with the
// file's, and a hash of the first bytes and of those before the size it had then is taken
// again:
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
