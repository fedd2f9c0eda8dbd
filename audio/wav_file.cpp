#include "audio/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "common/error.h"

namespace tl::audio {

namespace {

// The header written: the RIFF chunk, a "JUNK" chunk kept for the 64-bit sizes of RF64
// (EBU Tech 3306: a recording past 4 GiB, 12.4 hours of 48 kHz mono, becomes one in place),
// a 16-byte "fmt " chunk, the "data" chunk's header.
constexpr std::int64_t kSizesChunkOffset = 12;
constexpr std::uint32_t kSizesChunkSize = 28;  // ds64: RIFF size, data size, samples, table
constexpr std::int64_t kFormatOffset = kSizesChunkOffset + 8 + kSizesChunkSize;
constexpr std::int64_t kHeaderSize = kFormatOffset + 8 + 16 + 8;
// RIFF sizes are 32-bit: the RIFF chunk's size counts everything after its own 8 bytes.
constexpr std::int64_t kMaxRiffSize = 0xFFFFFFFFLL;
constexpr std::uint32_t kSizeInDs64 = 0xFFFFFFFFU;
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

void Put64(std::uint8_t* at, std::uint64_t value) {
    Put32(at, static_cast<std::uint32_t>(value));
    Put32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

std::uint64_t Get64(const std::uint8_t* at) {
    return Get32(at) | static_cast<std::uint64_t>(Get32(at + 4)) << 32;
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

// The most whole frames a file can hold: past the 32-bit sizes only with a place for the
// 64-bit ones.
std::int64_t MaxFrames(const WavInfo& info) {
    const std::int64_t frameBytes = FrameBytes(info.format);
    return info.sizesOffset != 0 ? std::numeric_limits<std::int64_t>::max() / 2 / frameBytes
                                 : MaxFrames(info.dataOffset, frameBytes);
}

// Sets the sizes of a file whose data chunk holds `frames`: RIFF's while they fit 32 bits,
// else RF64's, which a file with a place for them takes in place: "RF64" for "RIFF",
// both 32-bit sizes all ones, and the chunk before the format becomes "ds64" with the
// 64-bit sizes. A file that fits again is made RIFF again. Returns 0 or the errno.
int WriteSizes(int fd, const WavInfo& info, std::int64_t frames) {
    const std::int64_t dataBytes = frames * FrameBytes(info.format);
    const std::int64_t riffSize = info.dataOffset - 8 + dataBytes;
    const bool large = riffSize > kMaxRiffSize;
    if (large && info.sizesOffset == 0) {
        return EFBIG;
    }
    std::uint8_t riff[8];
    std::memcpy(riff, large ? "RF64" : "RIFF", 4);
    Put32(riff + 4, large ? kSizeInDs64 : static_cast<std::uint32_t>(riffSize));
    if (const int error = WriteAt(fd, riff, sizeof riff, 0); error != 0) {
        return error;
    }
    if (info.sizesOffset != 0) {
        std::array<std::uint8_t, 8 + kSizesChunkSize> chunk{};
        std::memcpy(chunk.data(), large ? "ds64" : "JUNK", 4);
        Put32(chunk.data() + 4, kSizesChunkSize);
        if (large) {
            Put64(chunk.data() + 8, static_cast<std::uint64_t>(riffSize));
            Put64(chunk.data() + 16, static_cast<std::uint64_t>(dataBytes));
            Put64(chunk.data() + 24, static_cast<std::uint64_t>(frames));
        }
        if (const int error = WriteAt(fd, chunk.data(), chunk.size(), info.sizesOffset);
            error != 0) {
            return error;
        }
    }
    std::uint8_t data[4];
    Put32(data, large ? kSizeInDs64 : static_cast<std::uint32_t>(dataBytes));
    return WriteAt(fd, data, sizeof data, info.dataOffset - 4);
}

bool FormatSupported(const SoundFormat& format) {
    return format.channels >= 1 && format.channels <= kMaxChannels && format.rate >= 1 &&
           format.rate <= kMaxRate;
}

// Parses the first bytes of a file as a 16-bit PCM WAV header. Chunks are walked one by
// one, each size checked against what was read before it is used; offsets are 64-bit,
// so no 32-bit size can wrap them.
bool ParseHeader(const std::uint8_t* bytes, std::size_t size, WavInfo& info) {
    if (size < 12 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        return false;
    }
    const bool rf64 = std::memcmp(bytes, "RF64", 4) == 0;
    if (!rf64 && std::memcmp(bytes, "RIFF", 4) != 0) {
        return false;
    }
    bool haveFormat = false;
    SoundFormat format;
    std::int64_t sizesOffset = 0;
    std::optional<std::uint64_t> dataSize64;
    std::uint64_t at = 12;
    while (at + 8 <= size) {
        const std::uint8_t* chunk = bytes + at;
        const std::uint64_t chunkSize = Get32(chunk + 4);
        const std::uint64_t body = at + 8;
        // The first chunk: RF64's 64-bit sizes, or the place kept for them.
        const bool ds64 = std::memcmp(chunk, "ds64", 4) == 0;
        if (at == static_cast<std::uint64_t>(kSizesChunkOffset) &&
            (ds64 || std::memcmp(chunk, "JUNK", 4) == 0) && chunkSize >= kSizesChunkSize &&
            body + kSizesChunkSize <= size) {
            sizesOffset = kSizesChunkOffset;
            if (ds64) {
                dataSize64 = Get64(bytes + body + 8);
            }
        }
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                return false;
            }
            std::uint64_t dataSize = chunkSize;
            if (rf64) {
                // RF64's data size is in ds64 when the chunk's own says all ones.
                if (!dataSize64) {
                    return false;
                }
                if (chunkSize == kSizeInDs64) {
                    dataSize = *dataSize64;
                }
            }
            const std::uint64_t frames = dataSize / static_cast<std::uint64_t>(FrameBytes(format));
            info.format = format;
            info.dataOffset = static_cast<std::int64_t>(body);
            info.sizesOffset = sizesOffset;
            info.frames = static_cast<std::int64_t>(
                std::min<std::uint64_t>(frames, static_cast<std::uint64_t>(MaxFrames(info))));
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
    std::memcpy(header.data() + 8, "WAVEJUNK", 8);
    Put32(header.data() + kSizesChunkOffset + 4, kSizesChunkSize);
    std::uint8_t* const f = header.data() + kFormatOffset;
    std::memcpy(f, "fmt ", 4);
    Put32(f + 4, 16);
    Put16(f + 8, 1);  // PCM
    Put16(f + 10, static_cast<std::uint32_t>(format.channels));
    Put32(f + 12, static_cast<std::uint32_t>(format.rate));
    Put32(f + 16, static_cast<std::uint32_t>(format.rate) * frameBytes);
    Put16(f + 20, frameBytes);
    Put16(f + 22, 16);
    std::memcpy(f + 24, "data", 4);
    Put32(f + 28, 0);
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
    const std::int64_t room = MaxFrames(Info()) - frames_;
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
    const std::int64_t room = MaxFrames(Info()) - frames_;
    const std::int64_t count = std::min(frames, room);
    frames_ += std::max<std::int64_t>(count, 0);
    return count < frames ? EFBIG : 0;
}

WavInfo WavWriter::Info() const {
    return {format_, kHeaderSize, frames_, kSizesChunkOffset};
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
    if (const int e = WriteSizes(fd_, Info(), frames_); e != 0 && error == 0) {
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
    const std::int64_t frames = std::min(cut ? atMost : held, MaxFrames(info));
    const std::int64_t dataBytes = frames * frameBytes;
    bool ok = true;
    // A partial frame at the end (the crash came mid-write) is cut off, so that the file
    // ends where its data chunk says. A file too long for 32-bit sizes and without a
    // place for RF64's keeps its tail.
    if ((frames == held || cut) && length > info.dataOffset + dataBytes) {
        ok = ::ftruncate(fd, static_cast<off_t>(info.dataOffset + dataBytes)) == 0;
    }
    ok = ok && WriteSizes(fd, info, frames) == 0;
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace tl::audio
