#include "viewer/frame_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/error.h"
#include "common/files.h"
#include "viewer/frame_scan.h"

namespace tl::viewer {

namespace {

// Reads of the forward scan. Large enough that a system call costs little per byte,
// small enough to stay in the processor's second-level cache while memchr runs over it.
constexpr std::size_t kScanChunkSize = 1 << 20;

// The bytes hashed at each end of the checked region.
constexpr std::size_t kFingerprintSpan = 4096;

bool SameBytesExpected(const FileState& a, const FileState& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedNs == b.modifiedNs;
}

std::uint64_t Fnv1a(std::uint64_t hash, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 0x100000001b3ULL;
    }
    return hash;
}

// A hash of the first bytes of the file and of those just before `end`. A file that was
// only appended to since the hash was taken gives the same value; a rewrite almost never
// does.
std::uint64_t Fingerprint(int fd, std::int64_t end) {
    std::uint8_t bytes[kFingerprintSpan];
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto head = static_cast<std::size_t>(
        std::min<std::int64_t>(end, static_cast<std::int64_t>(kFingerprintSpan)));
    std::size_t got = ReadAt(fd, 0, bytes, head);
    hash = Fnv1a(hash, bytes, got);
    const std::int64_t tailStart = std::max<std::int64_t>(0, end - std::int64_t{kFingerprintSpan});
    got = ReadAt(fd, tailStart, bytes, static_cast<std::size_t>(end - tailStart));
    hash = Fnv1a(hash, bytes, got);
    const auto e = static_cast<std::uint64_t>(end);
    return Fnv1a(hash, reinterpret_cast<const std::uint8_t*>(&e), sizeof e);
}

// Reads of a scan from a mark to a frame between marks: the frames there lie within a few
// KiB, so the first read is small and later ones double up to kScanChunkSize.
constexpr std::size_t kShortScanFirstRead = 16 * 1024;

struct ScanResult {
    std::int64_t found = 0;  // ends found
    bool exhausted = false;  // stopped because no further frame can be found
};

// The forward scan: from `start`, the first byte of a frame, finds frame ends by the
// window rule and hands each to `onEnd`, until `wanted` ends are found. Stops early,
// exhausted, when no further frame can be found: the file ended before an end marker, or
// the next end marker lies beyond the window of the frame's first byte.
//
// The buffer always holds the byte before the search position, so a marker split between
// two reads is found; a marker's second byte is never the frame's first byte.
template <typename OnEnd>
ScanResult ScanFrameEnds(int fd, std::int64_t start, std::int64_t wanted, std::size_t firstRead,
                         OnEnd&& onEnd, std::vector<std::uint8_t>& buffer,
                         std::uint64_t& bytesRead) {
    constexpr auto kWindow = static_cast<std::int64_t>(FrameWindowSize);
    if (buffer.size() < kScanChunkSize) {
        buffer.resize(kScanChunkSize);
    }
    const std::uint8_t* base = buffer.data();
    std::size_t readSize = std::min(firstRead, kScanChunkSize);
    ScanResult result;
    std::int64_t frameStart = start;
    std::int64_t search = frameStart + 1;  // candidate position of the D9 byte
    std::int64_t bufferStart = 0;
    std::int64_t bufferEnd = 0;
    while (result.found < wanted) {
        const std::int64_t limit = frameStart + kWindow;
        if (search >= limit) {
            result.exhausted = true;
            return result;
        }
        if (search >= bufferEnd) {
            bufferStart = search - 1;
            const std::size_t got = ReadAt(fd, bufferStart, buffer.data(), readSize);
            readSize = std::min(readSize * 2, kScanChunkSize);
            bytesRead += got;
            bufferEnd = bufferStart + static_cast<std::int64_t>(got);
            if (got < 2) {
                result.exhausted = true;
                return result;
            }
        }
        const std::int64_t stop = std::min(bufferEnd, limit);
        const void* hit = std::memchr(base + (search - bufferStart), 0xD9,
                                      static_cast<std::size_t>(stop - search));
        if (hit == nullptr) {
            search = stop;
            continue;
        }
        const std::int64_t at = bufferStart + (static_cast<const std::uint8_t*>(hit) - base);
        if (base[at - 1 - bufferStart] != 0xFF) {
            search = at + 1;
            continue;
        }
        onEnd(at + 1);
        ++result.found;
        frameStart = at + 1;
        search = frameStart + 1;
    }
    return result;
}

}  // namespace

FileState StateOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw Error("Cannot read the state of an open file. " + SystemErrorText(errno));
    }
    FileState state;
    state.device = st.st_dev;
    state.inode = st.st_ino;
    state.size = static_cast<std::int64_t>(st.st_size);
    state.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                       static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return state;
}

std::size_t ReadAt(int fd, std::int64_t offset, std::uint8_t* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, into + done, size - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Error("Cannot read the video file. " + SystemErrorText(errno));
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::int32_t FrameIndex::KnownFrames() const {
    std::lock_guard lock(mutex_);
    return known_;
}

std::uint64_t FrameIndex::Generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool FrameIndex::EndMarkerBefore(int fd, std::int64_t offset, std::uint64_t& bytesRead) {
    if (offset == 0) {
        return true;
    }
    if (offset < 2) {
        return false;
    }
    std::uint8_t marker[2] = {};
    const std::size_t got = ReadAt(fd, offset - 2, marker, 2);
    bytesRead += got;
    return got == 2 && marker[0] == 0xFF && marker[1] == 0xD9;
}

std::optional<std::int64_t> FrameIndex::EndOfFrame(int fd, std::int32_t number,
                                                   std::vector<std::uint8_t>& buffer,
                                                   std::uint64_t& bytesRead) {
    std::lock_guard lock(mutex_);
    if (number <= 0) {
        return 0;
    }
    if (number > known_) {
        return std::nullopt;
    }
    if (number == known_) {
        if (EndMarkerBefore(fd, lastEnd_, bytesRead)) {
            return lastEnd_;
        }
        ForgetLocked();
        return std::nullopt;
    }
    // The nearest mark at or before the frame; none stands for the file's start.
    const auto after = std::upper_bound(marks_.begin(), marks_.end(), number,
                                        [](std::int32_t n, const Mark& m) { return n < m.number; });
    const Mark from = after == marks_.begin() ? Mark{0, 0} : *std::prev(after);
    if (!EndMarkerBefore(fd, from.end, bytesRead)) {
        ForgetLocked();
        return std::nullopt;
    }
    if (from.number == number) {
        return from.end;
    }
    std::int64_t end = from.end;
    const ScanResult scan = ScanFrameEnds(
        fd, from.end, number - from.number, kShortScanFirstRead,
        [&end](std::int64_t e) { end = e; }, buffer, bytesRead);
    if (scan.found != number - from.number) {
        ForgetLocked();
        return std::nullopt;
    }
    return end;
}

std::optional<std::int64_t> FrameIndex::KeptEndOfFrame(std::int32_t number) const {
    std::lock_guard lock(mutex_);
    if (number <= 0) {
        return 0;
    }
    if (number > known_) {
        return std::nullopt;
    }
    if (number == known_) {
        return lastEnd_;
    }
    const auto at = std::lower_bound(marks_.begin(), marks_.end(), number,
                                     [](const Mark& m, std::int32_t n) { return m.number < n; });
    if (at != marks_.end() && at->number == number) {
        return at->end;
    }
    return std::nullopt;
}

void FrameIndex::AddEnd(std::int64_t end) {
    ++known_;
    lastEnd_ = end;
    const std::int64_t lastMark = marks_.empty() ? 0 : marks_.back().end;
    if (end - lastMark >= kMarkSpacing) {
        marks_.push_back({end, known_});
    }
}

bool FrameIndex::Record(std::int32_t number, std::int64_t start, std::int64_t end) {
    std::lock_guard lock(mutex_);
    if (number == known_ + 1 && start == lastEnd_ && end > start) {
        AddEnd(end);
        return true;
    }
    return false;
}

std::int32_t FrameIndex::ExtendTo(int fd, std::int32_t wanted, std::vector<std::uint8_t>& buffer,
                                  std::uint64_t& bytesRead) {
    std::lock_guard lock(mutex_);
    if (known_ >= wanted) {
        return known_;
    }
    // Taken before the scan: should the file grow meanwhile, the next look sees another
    // state and scans the tail again.
    const FileState before = StateOf(fd);
    if (exhaustedAt_ && SameBytesExpected(*exhaustedAt_, before)) {
        return known_;
    }
    if (!EndMarkerBefore(fd, lastEnd_, bytesRead)) {
        ForgetLocked();
    }
    const ScanResult scan = ScanFrameEnds(
        fd, lastEnd_, wanted - known_, kScanChunkSize, [this](std::int64_t e) { AddEnd(e); },
        buffer, bytesRead);
    if (scan.exhausted) {
        exhaustedAt_ = before;
    }
    return known_;
}

bool FrameIndex::Confirmed(const FileState& state) const {
    std::lock_guard lock(mutex_);
    return SameBytesExpected(state_, state);
}

void FrameIndex::Forget() {
    std::lock_guard lock(mutex_);
    ForgetLocked();
}

void FrameIndex::ForgetLocked() {
    marks_.clear();
    marks_.shrink_to_fit();
    known_ = 0;
    lastEnd_ = 0;
    ++generation_;
    exhaustedAt_.reset();
    // The hash stays: it describes the file, not the ends.
}

std::size_t FrameIndex::MemoryBytes() const {
    std::lock_guard lock(mutex_);
    return sizeof(*this) + marks_.capacity() * sizeof(Mark);
}

void FrameIndexCache::Validate(FrameIndex& index, int fd, const FileState& state) {
    std::lock_guard lock(index.mutex_);
    const FileState& was = index.state_;
    bool keep = false;
    if (state.device == was.device && state.inode == was.inode && state.size >= was.size &&
        (state.size > was.size || state.modifiedNs == was.modifiedNs)) {
        // Same bytes expected, or more of them: the hash tells an append from a rewrite.
        keep = Fingerprint(fd, index.fingerprintEnd_) == index.fingerprint_;
    }
    if (!keep) {
        index.ForgetLocked();
    }
    // The hash covers the bytes up to the file's whole size, not only up to the last known
    // frame end: a rewrite of an unfinished last frame changes what a count finds.
    index.state_ = state;
    index.fingerprintEnd_ = state.size;
    index.fingerprint_ = Fingerprint(fd, index.fingerprintEnd_);
}

std::shared_ptr<FrameIndex> FrameIndexCache::IndexFor(int fd, const FileState& state) {
    std::shared_ptr<FrameIndex> index;
    {
        std::lock_guard lock(mutex_);
        Entry& entry = entries_[{state.device, state.inode}];
        if (!entry.index) {
            entry.index = std::make_shared<FrameIndex>();
        }
        entry.lastUse = ++useCounter_;
        index = entry.index;
        // The least recently used files make room for new ones.
        while (entries_.size() > capacity_) {
            auto oldest = std::min_element(
                entries_.begin(), entries_.end(),
                [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
            entries_.erase(oldest);
        }
    }
    Validate(*index, fd, state);
    return index;
}

void FrameIndexCache::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::size_t FrameIndexCache::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

FrameIndexCache& SharedFrameIndexCache() {
    static FrameIndexCache cache;
    return cache;
}

}  // namespace tl::viewer
