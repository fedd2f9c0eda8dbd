/*
 * Keeps a recording's MJPEG stream on disk from its creation to its final name. CreateStreamFile
 * needs a folder that exists already, so EnsurePrivateFolder has to run before it. The stream's
 * path is the key to everything beside it: sidecar paths are derived from it, and its prefix tells
 * a motion recording from a plain one. After a crash, LastWholePictureEnd gives the length worth
 * keeping. Finished files leave through MoveFileNoReplace, which renames or falls back to
 * CopyThenRemove, and MoveToNumberedName adds the numbering and the final mode. Most failures are
 * thrown as Error; rate files, sidecar removal and mode changes are best effort.
 */
#include "camera/stream_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/files.h"
#include "common/paths.h"

namespace tl::camera {
namespace {

constexpr std::string_view kStreamPrefix = "recording_";
// Begins with kStreamPrefix, so a motion stream passes IsStreamFileName as well.
constexpr std::string_view kMotionPrefix = "recording_motion_";
constexpr std::string_view kStreamSuffix = ".mjpeg";
// A stream file's name while it is being made and locked.
constexpr std::string_view kCreationPrefix = ".new-";
constexpr std::string_view kRateSuffix = ".rate";
constexpr std::string_view kPartialSuffix = ".mp4";

namespace fs = std::filesystem;

// Takes the error as a value, because a cleanup call such as unlink may overwrite errno before the
// message is built.
[[noreturn]] void ThrowSystem(const std::string& what, const std::string& path, int error) {
    throw Error(what + ": " + path + " (" + SystemErrorText(error) + ")");
}

// Writes all bytes, going on after short writes and interrupted calls.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 counts as a failure too, or the loop could spin without progress.
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copy, fsync, and only then remove the original: the fallback of a move between two
// file systems, where rename cannot work. False when `to` exists already.
bool CopyThenRemove(const std::string& from, const std::string& to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) {
        ThrowSystem("Cannot open the recording", from, errno);
    }
    // O_EXCL makes the test for an existing name and the creation one step, so a file that appears
    // at the last moment is reported as false and not overwritten.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out.Valid()) {
        if (errno == EEXIST) {
            return false;
        }
        ThrowSystem("Cannot create", to, errno);
    }
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    int failure = 0;
    for (;;) {
        const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || (n > 0 && !WriteAll(out.Get(), buffer.data(), static_cast<std::size_t>(n)))) {
            // Saved at once, since the close and unlink below may change errno.
            failure = errno != 0 ? errno : EIO;
            break;
        }
        if (n == 0) {
            break;
        }
    }
    if (failure == 0 && ::fsync(out.Get()) != 0) {
        failure = errno;
    }
    // Some file systems report a failed write only at close, so this result decides too whether
    // the original may go.
    if (failure == 0) {
        failure = out.Reset();
    }
    if (failure != 0) {
        // The partial copy goes and the original is untouched, so the caller can try again with
        // the same names.
        out.Reset();
        ::unlink(to.c_str());
        ThrowSystem("Cannot copy the recording to", to, failure);
    }
    // Here both files are complete; the throw tells the caller that the original is still in
    // place.
    if (::unlink(from.c_str()) != 0) {
        ThrowSystem("Copied, but cannot remove", from, errno);
    }
    return true;
}

}  // namespace

// The old descriptor is given up even when close fails: on Linux it is released anyway, and
// closing it again could hit a descriptor another thread has just opened. The destructor and the
// move assignment drop the result, so code that must know of a late write error calls Reset
// itself.
int UniqueFd::Reset(int fd) {
    int error = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) {
        error = errno;
    }
    fd_ = fd;
    return error;
}

std::string PrivateStreamFolder(const std::string& tempFolder) {
    return JoinPath(tempFolder, "tarnlight-" + std::to_string(::geteuid()));
}

std::string StreamStateFolder() {
    // The XDG base directory rules ignore a relative XDG_STATE_HOME.
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            // Without a usable HOME the password database is asked. Its answer lies in storage
            // that a later call may reuse, so it is joined into `base` right away.
            const passwd* user = ::getpwuid(::geteuid());
            home = user != nullptr ? user->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] != '/') {
            return {};
        }
        base = JoinPath(home, ".local/state");
    }
    return JoinPath(JoinPath(base, "tarnlight"), "recordings");
}

void EnsurePrivateFolder(const std::string& folder) {
    // The missing parents first; existing ones are left as they are.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        // The search starts at 1 to skip the root's slash: "/home/u/state" makes "/home", then
        // "/home/u", and leaves the last part to the mkdir after the loop.
        const std::string parent = folder.substr(0, slash);
        if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
            ThrowSystem("Cannot create the folder for recordings", parent, errno);
        }
    }
    // EEXIST says only that something has this name; the checks below decide whether it may be
    // used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        ThrowSystem("Cannot create the folder for recordings", folder, errno);
    }
    // lstat, not stat: a symbolic link planted at this name must not lead elsewhere.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        ThrowSystem("Cannot read the folder for recordings", folder, errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        throw Error("The folder for recordings is not a folder: " + folder);
    }
    if (st.st_uid != ::geteuid()) {
        throw Error("The folder for recordings belongs to another user: " + folder);
    }
    // Any single bit for group or others is enough: mode 0750 leaves 0050 and is refused, 0700
    // leaves 0.
    if ((st.st_mode & 0077) != 0) {
        throw Error("The folder for recordings is open to other users: " + folder);
    }
}

// Each attempt makes, locks and renames one file. A taken stream name costs only that attempt, and
// the next one draws new random characters; any other error ends the search.
StreamFile CreateStreamFile(const std::string& folder, bool motion) {
    const std::string prefix(motion ? kMotionPrefix : kStreamPrefix);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Made and locked under a name recovery does not look at ...
        std::string hidden = JoinPath(
            folder, std::string(kCreationPrefix) + prefix + "XXXXXX" + std::string(kStreamSuffix));
        // Replaces the six X in `hidden` itself, which is why the string is not const, and needs
        // the suffix length to find them before ".mjpeg". The file gets mode 0600.
        const int fd =
            ::mkostemps(hidden.data(), static_cast<int>(kStreamSuffix.size()), O_CLOEXEC);
        if (fd < 0) {
            ThrowSystem("Cannot create the recording file in", folder, errno);
        }
        // A duplicated descriptor shares the open file, and a flock lock belongs to that open
        // file. Closing `fd` therefore leaves the lock in force until `lock` is closed too.
        StreamFile file{UniqueFd(fd), {}, UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0))};
        // Shared is enough: recovery asks for an exclusive lock without waiting, which fails while
        // this one is held.
        if (!file.lock.Valid() || ::flock(file.lock.Get(), LOCK_SH) != 0) {
            const int error = errno;
            ::unlink(hidden.c_str());
            ThrowSystem("Cannot lock the recording file", hidden, error);
        }
        // ... and only then given its stream name, never replacing another stream.
        file.path =
            JoinPath(folder, fs::path(hidden).filename().string().substr(kCreationPrefix.size()));
        // The lock is tied to the open file and not to its name, so it survives the rename.
        const int error = RenameNoReplace(hidden, file.path);
        if (error == 0) {
            return file;
        }
        ::unlink(hidden.c_str());
        if (error != EEXIST) {
            ThrowSystem("Cannot create the recording file", file.path, error);
        }
    }
    throw Error("Cannot find a free name for a recording file in " + folder);
}

bool IsStreamFileName(const std::string& name) {
    // Something must stand between prefix and suffix: "recording_.mjpeg" has exactly 10 + 6
    // characters and is refused.
    return name.size() > kStreamPrefix.size() + kStreamSuffix.size() &&
           name.starts_with(kStreamPrefix) && name.ends_with(kStreamSuffix);
}

bool IsStreamInCreationName(const std::string& name) {
    return name.starts_with(kCreationPrefix) &&
           IsStreamFileName(name.substr(kCreationPrefix.size()));
}

std::string StreamSidecarPath(const std::string& streamPath, const std::string& extension) {
    std::string path = streamPath;
    // "recording_a1B2c3.mjpeg" with ".rate" gives "recording_a1B2c3.rate"; a path without the
    // stream suffix just gets the extension appended.
    if (path.ends_with(kStreamSuffix)) {
        path.resize(path.size() - kStreamSuffix.size());
    }
    return path + extension;
}

void WriteStreamRate(const std::string& streamPath, FrameRate rate) {
    // A hint, written on the GUI thread: not synced, as a sync could wait for the whole
    // disk cache while a recording writes. Lost, the configured rate stands in.
    const std::string text = rate.Text() + "\n";
    // O_TRUNC matters when a shorter rate replaces a longer one: "30" written over "30000/1001"
    // must not leave the old tail.
    UniqueFd fd(::open(StreamSidecarPath(streamPath, std::string(kRateSuffix)).c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Valid()) {
        static_cast<void>(
            WriteAll(fd.Get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
}

FrameRate ReadStreamRate(const std::string& streamPath) {
    UniqueFd fd(::open(StreamSidecarPath(streamPath, std::string(kRateSuffix)).c_str(),
                       O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) {
        return {0, 1};
    }
    char text[32] = {};
    // One byte is held back so that the text stays zero-terminated.
    const ssize_t n = ::read(fd.Get(), text, sizeof text - 1);
    if (n <= 0) {
        return {0, 1};
    }
    // "30" or "30000/1001"; anything else, or numbers beyond any camera's, is no rate.
    const auto number = [&](ssize_t& i) {
        std::uint32_t value = 0;
        const ssize_t start = i;
        for (; i < n && text[i] >= '0' && text[i] <= '9' && value < 1000000; ++i) {
            value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
        }
        return i > start && value < 1000000 ? value : 0;
    };
    ssize_t i = 0;
    // For "30000/1001" the first call stops at index 5, the slash, and the second reads 1001,
    // about 29.97 pictures a second. For "30" the denominator stays 1.
    FrameRate rate{number(i), 1};
    if (i < n && text[i] == '/') {
        ++i;
        rate.denominator = number(i);
    }
    if (!rate.Valid() || rate.Value() > 1000.0 || rate.Value() < 0.001) {
        return {0, 1};
    }
    return rate;
}

void RemoveStreamSidecars(const std::string& streamPath) {
    // The sound file (".wav") is not among these: callers move or remove it themselves.
    for (const std::string_view extension : {kRateSuffix, kPartialSuffix}) {
        ::unlink(StreamSidecarPath(streamPath, std::string(extension)).c_str());
    }
}

bool IsMotionStreamFileName(const std::string& name) {
    // The plain pattern has six characters between "recording_" and ".mjpeg", one fewer
    // than "motion_" alone, so the two kinds cannot be mistaken for each other.
    return IsStreamFileName(name) && name.starts_with(kMotionPrefix) &&
           name.size() > kMotionPrefix.size() + kStreamSuffix.size();
}

// Searches in blocks of 64 KiB from the end towards the start. It uses pread, so the descriptor's
// own position stays where it was.
std::uint64_t LastWholePictureEnd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw Error("Cannot read the recording (" + SystemErrorText(errno) + ")");
    }
    constexpr off_t kBlock = 64 * 1024;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlock));
    off_t end = st.st_size;
    int following = -1;  // the byte just after the current block, -1 at the file's end
    while (end > 0) {
        const off_t start = std::max<off_t>(0, end - kBlock);
        const auto length = static_cast<std::size_t>(end - start);
        std::size_t got = 0;
        while (got < length) {
            const ssize_t n =
                ::pread(fd, block.data() + got, length - got, start + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // 0 means the file became shorter than fstat said; without this case the loop would
            // never fill the block.
            if (n <= 0) {
                throw Error("Cannot read the recording (" + SystemErrorText(n < 0 ? errno : EIO) +
                            ")");
            }
            got += static_cast<std::size_t>(n);
        }
        for (std::size_t i = length; i-- > 0;) {
            // A marker can lie across two blocks, so the last byte of a block is paired with the
            // first byte of the one after it. At the file's end that is -1, which never matches.
            const int next = i + 1 < length ? block[i + 1] : following;
            if (block[i] == 0xFF && next == 0xD9) {
                return static_cast<std::uint64_t>(start) + i + 2;
            }
        }
        // In a file of 100000 bytes the first block starts at 34464. With FF at 34463 and D9 at
        // 34464, the second block finds the pair through this byte and returns 34465.
        following = block[0];
        end = start;
    }
    return 0;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
    const int error = RenameNoReplace(from, to);
    if (error == 0) {
        return true;
    }
    if (error == EEXIST) {
        return false;
    }
    // EXDEV, two different file systems, is the one error that copying can get round.
    if (error != EXDEV) {
        ThrowSystem("Cannot move the recording to", to, error);
    }
    return CopyThenRemove(from, to);
}

mode_t CurrentUmask() {
    // umask() can only be read by setting it, which would race with other threads that
    // create files; the kernel reports it in /proc/self/status instead.
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) {
        return 022;
    }
    // Stays in force when the status has no Umask line.
    unsigned int mask = 022;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // The value is octal: "0022" is read as 022, which makes a new file 0644.
        if (std::sscanf(line, "Umask: %o", &mask) == 1) {
            break;
        }
    }
    std::fclose(status);
    return static_cast<mode_t>(mask & 0777);
}

std::string MoveToNumberedName(const std::string& from, const std::string& base) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string to = UniqueFileName(base, 7, 0);
        // False means that the name was taken after UniqueFileName looked, so the next round looks
        // again. Other failures throw and leave the loop.
        if (MoveFileNoReplace(from, to)) {
            // A rename keeps the stream's private 0600, so the mode has to be set afterwards.
            GiveNewFileMode(to);
            return to;
        }
    }
    throw Error("Cannot find a free name for " + base);
}

void GiveNewFileMode(const std::string& path) {
    // chmod does not apply the umask by itself, unlike open, so it is taken off here.
    static_cast<void>(::chmod(path.c_str(), 0666 & ~CurrentUmask()));
}

int SyncFileAndFolder(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.Valid() || ::fsync(file.Get()) != 0) {
        return errno != 0 ? errno : EIO;
    }
    // The name is an entry of the folder, so syncing the file alone could still lose a fresh
    // rename in a power cut. A path without a folder part means the current one.
    const std::string folder = fs::path(path).parent_path().string();
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A file system that cannot sync a folder (EINVAL) has nothing more to flush.
    if (dir.Valid() && ::fsync(dir.Get()) != 0 && errno != EINVAL) {
        return errno;
    }
    return 0;
}

}  // namespace tl::camera
