#include "audio/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/error.h"

namespace tl::audio {

namespace {

// The canonical header: RIFF chunk, a 16-byte "fmt " chunk, the "data" chunk's header.
constexpr std::int64_t kHeaderSize = 44;
constexpr std::int64_t kRiffSizeOffset = 4;
constexpr std::int64_t kDataSizeOffset = 40;
// RIFF sizes are 32-bit: the RIFF chunk's size counts everything after its own 8 bytes.
constexpr std::int64_t kMaxRiffSize = 0xFFFFFFFFLL;
// What ReadWavInfo looks at: the chunks before "data" must fit (a LIST chunk or two from
// another program, never megabytes of them).
constexpr std::size_t kHeaderWindow = 4096;
constexpr int kMaxChannels = 8;
constexpr int kMaxRate = 384000;

void Put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
    Put16(at, value & 0xFFFF);
    Put16(at + 2, value >> 16);
}

std::uint32_t Get16(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8;
}

std::uint32_t Get32(const std::uint8_t* at) {
    return Get16(at) | Get16(at + 2) << 16;
}

// Writes all of `size` bytes at `offset`, going on after signals and short writes.
int WriteAt(int fd, const void* data, std::size_t size, std::int64_t offset) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (written == 0) {
            return EIO;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return 0;
}

// Reads up to `size` bytes at offset 0; returns how many (fewer at the end of the file),
// or -1.
ssize_t ReadHead(int fd, std::uint8_t* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

std::int64_t FrameBytes(const SoundFormat& format) {
    return static_cast<std::int64_t>(format.channels) * 2;
}

// The most whole frames a data chunk starting at `dataOffset` can hold with both 32-bit
// sizes in range.
std::int64_t MaxFrames(std::int64_t dataOffset, std::int64_t frameBytes) {
    return (kMaxRiffSize - (dataOffset - 8)) / frameBytes;
}

bool FormatSupported(const SoundFormat& format) {
    return format.channels >= 1 && format.channels <= kMaxChannels && format.rate >= 1 &&
           format.rate <= kMaxRate;
}

// Parses the first bytes of a file as a 16-bit PCM WAV header. Chunks are walked one by
// one, each size checked against what was read before it is used; offsets are 64-bit,
// so no 32-bit size can wrap them.
bool ParseHeader(const std::uint8_t* bytes, std::size_t size, WavInfo& info) {
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        return false;
    }
    bool haveFormat = false;
    SoundFormat format;
    std::uint64_t at = 12;
    while (at + 8 <= size) {
        const std::uint8_t* chunk = bytes + at;
        const std::uint64_t chunkSize = Get32(chunk + 4);
        const std::uint64_t body = at + 8;
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                return false;
            }
            info.format = format;
            info.dataOffset = static_cast<std::int64_t>(body);
            info.frames = static_cast<std::int64_t>(chunkSize) / FrameBytes(format);
            return true;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (haveFormat || chunkSize < 16 || body + 16 > size) {
                return false;
            }
            const std::uint8_t* f = bytes + body;
            const std::uint32_t tag = Get16(f);
            const std::uint32_t channels = Get16(f + 2);
            const std::uint32_t rate = Get32(f + 4);
            const std::uint32_t blockAlign = Get16(f + 12);
            const std::uint32_t bits = Get16(f + 14);
            // Plain PCM only (tag 1), 16 bits, the frame size the channels make.
            if (tag != 1 || bits != 16 || channels < 1 ||
                channels > static_cast<std::uint32_t>(kMaxChannels) || rate < 1 ||
                rate > static_cast<std::uint32_t>(kMaxRate) || blockAlign != channels * 2) {
                return false;
            }
            format.channels = static_cast<int>(channels);
            format.rate = static_cast<int>(rate);
            haveFormat = true;
        }
        // Chunk bodies are padded to an even length.
        at = body + chunkSize + (chunkSize & 1);
    }
    return false;
}

// Opens a file to look at or mend without following a link and without waiting on a
// FIFO; only regular files are taken.
int OpenRegular(const std::string& path, int mode, struct stat& st) {
    const int fd = ::open(path.c_str(), mode | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ReadInfo(int fd, WavInfo& info) {
    std::array<std::uint8_t, kHeaderWindow> head{};
    const ssize_t got = ReadHead(fd, head.data(), head.size());
    return got > 0 && ParseHeader(head.data(), static_cast<std::size_t>(got), info);
}

}  // namespace

WavWriter::WavWriter(const std::string& path, SoundFormat format) : format_(format) {
    if (!FormatSupported(format)) {
        throw Error("Cannot write sound of " + std::to_string(format.channels) + " channels at " +
                    std::to_string(format.rate) + " Hz to " + path);
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        throw Error("Cannot create " + path + ": " + std::strerror(errno));
    }
    const auto frameBytes = static_cast<std::uint32_t>(FrameBytes(format));
    std::array<std::uint8_t, kHeaderSize> header{};
    std::memcpy(header.data(), "RIFF", 4);
    Put32(header.data() + 4, kHeaderSize - 8);
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    Put32(header.data() + 16, 16);
    Put16(header.data() + 20, 1);  // PCM
    Put16(header.data() + 22, static_cast<std::uint32_t>(format.channels));
    Put32(header.data() + 24, static_cast<std::uint32_t>(format.rate));
    Put32(header.data() + 28, static_cast<std::uint32_t>(format.rate) * frameBytes);
    Put16(header.data() + 32, frameBytes);
    Put16(header.data() + 34, 16);
    std::memcpy(header.data() + 36, "data", 4);
    Put32(header.data() + 40, 0);
    if (const int error = WriteAt(fd_, header.data(), header.size(), 0); error != 0) {
        ::close(fd_);
        ::unlink(path.c_str());
        throw Error("Cannot write " + path + ": " + std::strerror(error));
    }
}

WavWriter::~WavWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int WavWriter::Write(const std::int16_t* samples, std::int64_t frames) {
    if (fd_ < 0 || frames <= 0) {
        return fd_ < 0 ? EBADF : 0;
    }
    const std::int64_t frameBytes = FrameBytes(format_);
    const std::int64_t room = MaxFrames(kHeaderSize, frameBytes) - frames_;
    const std::int64_t count = std::min(frames, room);
    int error = count < frames ? EFBIG : 0;
    if (count <= 0) {
        return error;
    }
    const auto size = static_cast<std::size_t>(count * frameBytes);
    const std::int64_t offset = kHeaderSize + frames_ * frameBytes;
    int written = 0;
    if constexpr (std::endian::native == std::endian::little) {
        written = WriteAt(fd_, samples, size, offset);
    } else {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size / 2; ++i) {
            Put16(&bytes[2 * i], static_cast<std::uint16_t>(samples[i]));
        }
        written = WriteAt(fd_, bytes.data(), size, offset);
    }
    // Every write goes to where its frames belong: frames lost to a full disk read back
    // as silence (a hole, or zeros when Finish sets the length), and what follows stays
    // in its place on the time line.
    frames_ += count;
    return written != 0 ? written : error;
}

int WavWriter::WriteSilence(std::int64_t frames) {
    if (fd_ < 0 || frames <= 0) {
        return fd_ < 0 ? EBADF : 0;
    }
    const std::int64_t room = MaxFrames(kHeaderSize, FrameBytes(format_)) - frames_;
    const std::int64_t count = std::min(frames, room);
    frames_ += std::max<std::int64_t>(count, 0);
    return count < frames ? EFBIG : 0;
}

int WavWriter::Truncate(std::int64_t frames) {
    if (fd_ < 0) {
        return EBADF;
    }
    if (frames < 0 || frames >= frames_) {
        return 0;
    }
    frames_ = frames;
    if (::ftruncate(fd_, static_cast<off_t>(kHeaderSize + frames * FrameBytes(format_))) != 0) {
        return errno;
    }
    return 0;
}

int WavWriter::Finish() {
    if (fd_ < 0) {
        return EBADF;
    }
    const std::int64_t dataBytes = frames_ * FrameBytes(format_);
    int error = 0;
    // The length covers silence at the end, which was never written.
    if (::ftruncate(fd_, static_cast<off_t>(kHeaderSize + dataBytes)) != 0) {
        error = errno;
    }
    std::uint8_t size[4];
    Put32(size, static_cast<std::uint32_t>(kHeaderSize - 8 + dataBytes));
    if (const int e = WriteAt(fd_, size, 4, kRiffSizeOffset); e != 0 && error == 0) {
        error = e;
    }
    Put32(size, static_cast<std::uint32_t>(dataBytes));
    if (const int e = WriteAt(fd_, size, 4, kDataSizeOffset); e != 0 && error == 0) {
        error = e;
    }
    if (::fsync(fd_) != 0 && error == 0) {
        error = errno;
    }
    if (::close(fd_) != 0 && error == 0 && errno != EINTR) {
        error = errno;
    }
    fd_ = -1;
    return error;
}

bool ReadWavInfo(const std::string& path, WavInfo& info) {
    struct stat st {};
    const int fd = OpenRegular(path, O_RDONLY, st);
    if (fd < 0) {
        return false;
    }
    WavInfo read;
    const bool ok = ReadInfo(fd, read);
    ::close(fd);
    if (ok) {
        info = read;
    }
    return ok;
}

bool RepairWavHeader(const std::string& path, std::int64_t atMost) {
    struct stat st {};
    const int fd = OpenRegular(path, O_RDWR, st);
    if (fd < 0) {
        return false;
    }
    WavInfo info;
    if (!ReadInfo(fd, info)) {
        ::close(fd);
        return false;
    }
    const std::int64_t frameBytes = FrameBytes(info.format);
    const std::int64_t length = st.st_size;
    const std::int64_t held = std::max<std::int64_t>(length - info.dataOffset, 0) / frameBytes;
    const bool cut = atMost >= 0 && atMost < held;
    const std::int64_t frames =
        std::min(cut ? atMost : held, MaxFrames(info.dataOffset, frameBytes));
    const std::int64_t dataBytes = frames * frameBytes;
    bool ok = true;
    // A partial frame at the end (the crash came mid-write) is cut off, so that the file
    // ends where its data chunk says. A file too long for 32-bit sizes keeps its tail.
    if ((frames == held || cut) && length > info.dataOffset + dataBytes) {
        ok = ::ftruncate(fd, static_cast<off_t>(info.dataOffset + dataBytes)) == 0;
    }
    std::uint8_t size[4];
    Put32(size, static_cast<std::uint32_t>(info.dataOffset - 8 + dataBytes));
    ok = ok && WriteAt(fd, size, 4, kRiffSizeOffset) == 0;
    Put32(size, static_cast<std::uint32_t>(dataBytes));
    ok = ok && WriteAt(fd, size, 4, info.dataOffset - 4) == 0;
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace tl::audio
