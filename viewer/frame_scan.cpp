#include "viewer/frame_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/error.h"
#include "common/files.h"

namespace tl::viewer {

namespace {

// The first read of a frame whose end is not yet known. Most frames (a 1080p JPEG is a
// few hundred KiB) end inside it; a longer frame doubles the read until the window is
// full, so no frame costs a full 2 MiB read unless it needs one. After a frame, the next
// first read is twice that frame's length within these bounds: frames of one stream are
// alike, and a stream of tiny frames is then not read 256 KiB per frame.
constexpr std::size_t kFirstFrameRead = 256 * 1024;
constexpr std::size_t kSmallestFirstRead = 4 * 1024;

constexpr std::int32_t kLastFrameNumber = std::numeric_limits<std::int32_t>::max();

}  // namespace

std::optional<std::size_t> FindFrameEnd(std::span<const std::uint8_t> window, std::size_t from) {
    const std::uint8_t* data = window.data();
    const std::size_t n = window.size();
    std::size_t i = std::max<std::size_t>(from, 1);
    while (i < n) {
        const void* hit = std::memchr(data + i, 0xD9, n - i);
        if (hit == nullptr) {
            return std::nullopt;
        }
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
        if (data[i - 1] == 0xFF) {
            return i;
        }
        ++i;
    }
    return std::nullopt;
}

FrameWalker::FrameWalker(const std::string& fileName, FrameIndexCache* cache)
    : fileName_(fileName) {
    fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        throw Error("Cannot open file \"" + fileName + "\". " + SystemErrorText(errno));
    }
    try {
        const FileState state = StateOf(fd_);
        if (cache != nullptr) {
            index_ = cache->IndexFor(fd_, state);
        } else {
            index_ = std::make_shared<FrameIndex>();
            FrameIndexCache::Validate(*index_, fd_, state);
        }
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

FrameWalker::~FrameWalker() {
    Close();
}

void FrameWalker::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void FrameWalker::CheckIndex() {
    const FileState state = StateOf(fd_);
    if (!index_->Confirmed(state)) {
        FrameIndexCache::Validate(*index_, fd_, state);
    }
}

bool FrameWalker::OnIndex() const {
    return number_ == 0 ||
           (onIndexOf_ && *onIndexOf_ == index_->Generation() && number_ <= index_->KnownFrames());
}

bool FrameWalker::AtEnd() {
    const FileState state = StateOf(fd_);
    if (!index_->Confirmed(state)) {
        FrameIndexCache::Validate(*index_, fd_, state);
    }
    return offset_ >= state.size;
}

void FrameWalker::Restart() {
    offset_ = 0;
    number_ = 0;
}

FrameRead FrameWalker::ReadNextFrame() {
    if (number_ == kLastFrameNumber) {
        return {};
    }
    CheckIndex();
    const bool onIndex = OnIndex();
    const std::uint64_t generation = index_->Generation();
    const std::int32_t next = number_ + 1;
    if (!window_) {
        window_.reset(new std::uint8_t[FrameWindowSize]);
    }

    // A frame whose end the index keeps: read exactly its bytes. The index was checked
    // against the file just now; should the bytes still not end in a marker, the file
    // changed in a way the check could not see, and the index is dropped.
    if (onIndex) {
        if (const std::optional<std::int64_t> end = index_->KeptEndOfFrame(next)) {
            const std::int64_t span = *end - offset_;
            if (span >= 2 && span <= static_cast<std::int64_t>(FrameWindowSize)) {
                const auto length = static_cast<std::size_t>(span);
                const std::size_t got = ReadAt(fd_, offset_, window_.get(), length);
                bytesRead_ += got;
                if (got == length && FindFrameEnd({window_.get(), length}) == length - 1) {
                    offset_ = *end;
                    number_ = next;
                    return {true, next, {window_.get(), length}};
                }
            }
            index_->Forget();
        }
    }

    // Search the window from the frame's first byte, read in growing pieces.
    std::size_t filled = 0;
    std::size_t piece = lastLength_ == 0
                            ? kFirstFrameRead
                            : std::clamp(2 * lastLength_, kSmallestFirstRead, kFirstFrameRead);
    std::optional<std::size_t> end;
    for (;;) {
        const std::size_t want = std::min(piece, FrameWindowSize - filled);
        const std::size_t got =
            ReadAt(fd_, offset_ + static_cast<std::int64_t>(filled), window_.get() + filled, want);
        bytesRead_ += got;
        const std::size_t searchFrom = filled;
        filled += got;
        end = FindFrameEnd({window_.get(), filled}, searchFrom);
        if (end || got < want || filled == FrameWindowSize) {
            break;
        }
        piece *= 2;
    }
    if (!end) {
        return {};
    }
    const std::size_t length = *end + 1;
    lastLength_ = length;
    // A walker that stood on a known end reaches the next one by the same rule on the same
    // bytes, so it stays on the index; one that continues the known list joins it.
    if (index_->Record(next, offset_, offset_ + static_cast<std::int64_t>(length))) {
        onIndexOf_ = index_->Generation();
    } else if (onIndex && generation == index_->Generation()) {
        onIndexOf_ = generation;
    } else {
        onIndexOf_.reset();
    }
    offset_ += static_cast<std::int64_t>(length);
    number_ = next;
    return {true, next, {window_.get(), length}};
}

std::int32_t FrameWalker::SkipTo(std::int32_t target) {
    const std::int32_t wanted = target - 1;
    if (wanted <= number_) {
        return number_;
    }
    CheckIndex();
    if (OnIndex()) {
        const std::uint64_t generation = index_->Generation();
        const std::int32_t known = index_->ExtendTo(fd_, wanted, scanBuffer_, bytesRead_);
        const std::int32_t reached = std::min(known, wanted);
        // The scan may have found the index stale and begun again from the file's start;
        // a walker past frame 0 then no longer stands on it and walks on from its place.
        const bool stillOn = number_ == 0 || index_->Generation() == generation;
        if (stillOn && reached <= number_) {
            return number_;
        }
        if (const std::optional<std::int64_t> end =
                stillOn ? index_->EndOfFrame(fd_, reached, scanBuffer_, bytesRead_)
                        : std::nullopt) {
            offset_ = *end;
            number_ = reached;
            onIndexOf_ = index_->Generation();
            return number_;
        }
    }
    // Off the index (it was emptied after this walker passed frame 1, or a jump through it
    // did not land after an end marker): walk.
    while (number_ < wanted && !AtEnd()) {
        if (!ReadNextFrame().found) {
            break;
        }
    }
    return number_;
}

std::int32_t CountFrames(const std::string& fileName, FrameIndexCache* cache) {
    FrameWalker walker(fileName, cache);
    walker.Restart();
    return walker.SkipTo(kLastFrameNumber);
}

std::int32_t TargetFrame(std::int32_t requested, std::int32_t knownCount,
                         const std::string& fileName, FrameIndexCache* cache) {
    std::int32_t target = 0;
    if (requested < 0) {
        target = 0;
    } else if (requested > knownCount) {
        target = CountFrames(fileName, cache);
    } else {
        target = requested;
    }
    return target == 0 ? 1 : target;
}

}  // namespace tl::viewer
