#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/error.h"
#include "common/paths.h"

namespace tl {

std::string SystemErrorText(int errorNumber) {
    return std::generic_category().message(errorNumber);
}

std::string ReadFileBytes(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        throw Error("Cannot open file \"" + fileName + "\". " + SystemErrorText(errno));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw Error("Cannot read file \"" + fileName + "\".");
    }
    return bytes;
}

namespace {

// The file a path names once symbolic links are followed, so that a settings file
// linked into a dotfiles folder is replaced there and the link stays a link. A link
// that points nowhere yet names the file to create; a loop ends at the last link seen.
std::string FollowLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            break;
        }
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) > target.size()) {
            break;
        }
        target.resize(static_cast<std::size_t>(n));
        if (target.front() != '/') {
            const std::size_t slash = path.rfind('/');
            target =
                (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
        }
        path = std::move(target);
    }
    return path;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates a temporary file beside `path`. The kernel applies the process's umask to
// `mode` itself, so nobody has to read the umask (umask() can only be read by setting
// it, which races with every other thread that creates a file).
int CreateTemporary(const std::string& path, mode_t mode, std::string& temp) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = path + ".tmp-" + std::to_string(::getpid()) + "-" +
               std::to_string(counter.fetch_add(1));
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::string target = FollowLinks(path);
    // A file being replaced keeps its permissions; a new one gets 0666 less the umask,
    // as any program's new file does.
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::string temp;
    const int fd = CreateTemporary(target, replacing ? 0600 : 0666, temp);
    if (fd < 0) {
        throw Error("Cannot write \"" + path + "\": " + SystemErrorText(errno));
    }
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw Error("Cannot write \"" + path + "\": " + SystemErrorText(err));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) {
        fail(errno);
    }
    // The data must be on the disk before the rename makes it the file: otherwise a
    // crash soon after can leave an empty file under the old name on some file systems.
    if (::fsync(fd) != 0) {
        fail(errno);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw Error("Cannot write \"" + path + "\": " + SystemErrorText(err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw Error("Cannot write \"" + path + "\": " + SystemErrorText(err));
    }
    // And the rename itself survives a crash once the folder is on the disk. A folder
    // that cannot be synced (some file systems refuse) leaves the file written anyway.
    const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

}  // namespace tl

namespace tl {
namespace {

void WriteAllOrThrow(int fd, std::span<const std::uint8_t> bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw Error("Cannot write \"" + path + "\": " + SystemErrorText(n < 0 ? errno : EIO));
        }
        done += static_cast<std::size_t>(n);
    }
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) {
        return error;
    }
    // A file system without the no-replace rename: a hard link fails on an existing
    // name just as well, and is atomic.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    ::unlink(from.c_str());
    return 0;
}

std::string WriteNewNumberedFile(const std::string& base, int digits, int first,
                                 std::span<const std::uint8_t> bytes) {
    const std::string folder = FolderOf(base);
    std::string temp;  // empty while the file has no name
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        fd = CreateTemporary(base, 0666, temp);
    }
    if (fd < 0) {
        throw Error("Cannot write \"" + UniqueFileName(base, digits, first) +
                    "\": " + SystemErrorText(errno));
    }
    const auto discard = [&] {
        ::close(fd);
        if (!temp.empty()) {
            ::unlink(temp.c_str());
        }
    };
    try {
        WriteAllOrThrow(fd, bytes, base);
        // On the disk before it gets its name: a crash soon after never leaves an empty
        // picture under it.
        if (::fsync(fd) != 0) {
            throw Error("Cannot write \"" + base + "\": " + SystemErrorText(errno));
        }
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const std::string path = UniqueFileName(base, digits, first);
            bool linked = false;
            if (temp.empty()) {
                const std::string self = "/proc/self/fd/" + std::to_string(fd);
                linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(),
                                  AT_SYMLINK_FOLLOW) == 0;
                if (!linked && errno != EEXIST) {
                    throw Error("Cannot write \"" + path + "\": " + SystemErrorText(errno));
                }
            } else {
                const int error = RenameNoReplace(temp, path);
                if (error != 0 && error != EEXIST) {
                    throw Error("Cannot write \"" + path + "\": " + SystemErrorText(error));
                }
                linked = error == 0;
                if (linked) {
                    temp.clear();
                }
            }
            if (linked) {
                ::close(fd);
                SyncFolder(folder);
                return path;
            }
        }
        throw Error("Cannot find a free name for \"" + base + "\"");
    } catch (...) {
        discard();
        throw;
    }
}

int RemoveStaleTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::size_t mark = name.rfind(".tmp-");
        if (mark == std::string::npos || mark == 0) {
            continue;
        }
        // "<name>.tmp-<pid>-<counter>", as CreateTemporary names them.
        const char* digits = name.c_str() + mark + 5;
        char* end = nullptr;
        const long pid = std::strtol(digits, &end, 10);
        if (end == digits || *end != '-' || pid <= 0) {
            continue;
        }
        const char* counter = end + 1;
        std::strtoul(counter, &end, 10);
        if (end == counter || *end != '\0') {
            continue;
        }
        if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            continue;  // its writer may still be at work
        }
        if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

}  // namespace tl
