#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>

#include "camera/recording_clock.h"

namespace tl::camera {

// Owns a file descriptor and closes it once.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes the descriptor held so far; returns the errno of a failed close, else 0.
    int Reset(int fd = -1);

  private:
    int fd_ = -1;
};

// ---- The private folder of stream files -----------------------------------------------

// Stream files of a recording in progress live in a folder of this user's own on
// persistent storage: "$XDG_STATE_HOME/tarnlight/recordings" (XDG_STATE_HOME defaults to
// ~/.local/state). The temporary folder is emptied at boot and is memory (tmpfs) on many
// systems, so a recording there would be lost to a shutdown and limited by the memory.
// A shared name such as one "tmp.mjpeg" in /tmp would also let another user pre-create
// it or a symbolic link in its place. Empty when neither XDG_STATE_HOME nor a home
// folder is known.
std::string StreamStateFolder();

// Where earlier versions kept the stream files, "<temp>/tarnlight-<uid>": leftovers found
// there are recovered at start-up as well.
std::string PrivateStreamFolder(const std::string& tempFolder);

// Makes the folder (mode 0700) and its missing parents (0700 too, as the base folders of
// the XDG layout are made) and checks the folder: it must be a real folder (not a
// symbolic link), owned by this user, with no rights for group or others.
// Throws tl::Error naming the folder and the fault otherwise; such a folder is never
// used or changed.
void EnsurePrivateFolder(const std::string& folder);

// ---- Stream files ---------------------------------------------------------------------

struct StreamFile {
    UniqueFd fd;       // open for writing, empty, positioned at 0
    std::string path;  // full path, unique within the folder
    // A second descriptor of the same open file holding a shared lock on it, to be kept
    // until the recording has been finished (converted or moved), also after `fd` has
    // been closed: RecoverLeftoverStreams leaves a locked file alone, so that a recording
    // still in progress, in this or another process of the same user, is never taken for
    // the leftover of a crash.
    UniqueFd lock;
};

// A new empty stream file "recording_XXXXXX.mjpeg" (mode 0600) in `folder`, created
// exclusively so that no other recording shares it; a motion recording's file is
// "recording_motion_XXXXXX.mjpeg", so that a stream recovered after a crash still gets
// its "_motion" name. The file is made under a hidden name, locked through the
// descriptor that made it and only then renamed to its stream name: recovery never sees
// a stream that is not yet locked, so it cannot claim and delete one being created.
// Throws tl::Error on failure.
StreamFile CreateStreamFile(const std::string& folder, bool motion = false);

// Whether a file name (without folder) is one CreateStreamFile makes.
bool IsStreamFileName(const std::string& name);

// Whether a file name (without folder) is the hidden name a stream file has while it is
// being made: left only by a crash in the middle of CreateStreamFile.
bool IsStreamInCreationName(const std::string& name);

// The path of a file that belongs to a stream and lives beside it: `extension` (".rate",
// ".mp4") in place of the stream's ".mjpeg".
std::string StreamSidecarPath(const std::string& streamPath, const std::string& extension);

// The rate a stream is to be converted at, kept beside it ("recording_XXXXXX.rate") so
// that a stream whose conversion was cut short, or whose program ended, is converted at
// its own rate at the next start. Writing is best effort; reading gives 0 when there is
// no such file or it holds no rate.
void WriteStreamRate(const std::string& streamPath, FrameRate rate);
FrameRate ReadStreamRate(const std::string& streamPath);

// Removes the files that belong to a stream (its rate, a partial conversion).
void RemoveStreamSidecars(const std::string& streamPath);

// Whether a stream file name (without folder) belongs to a motion recording.
bool IsMotionStreamFileName(const std::string& name);

// The length of the file's leading run of whole pictures: the offset right after its
// last FF D9. A picture without an embedded thumbnail holds FF D9 only as its
// end-of-image marker (entropy-coded data stuffs every FF with 00, and restart markers
// are D0..D7), so the last FF D9 ends the last whole picture and whatever follows is a
// picture that was cut short. 0 when the file holds no FF D9. Reads the file backwards
// from its end, so a long recording costs one block read. Throws tl::Error.
std::uint64_t LastWholePictureEnd(int fd);

// ---- Moving finished files ------------------------------------------------------------

// Moves a file to a name that must not exist yet, never replacing a file that appeared
// there meanwhile. Within one file system this is a rename; across file systems the
// content is copied, flushed to disk (fsync) and only then the original removed, so a
// crash in between leaves at least one whole copy. Returns false, leaving everything as
// it was, when `to` already exists; throws tl::Error on any other failure.
bool MoveFileNoReplace(const std::string& from, const std::string& to);

// Moves a file to the first free numbered name of `base` (7 digits from 0, as
// UniqueFileName counts), trying the next number when a name is taken between the look
// and the move, and gives it the mode of a new file (0666 less the umask). Returns the
// new path; throws tl::Error when the move fails.
std::string MoveToNumberedName(const std::string& from, const std::string& base);

// A stream is private while it is recorded (mode 0600); once it is a video in the user's
// folder it gets the mode of any new file there (0666 less the umask), as a snapshot has.
// Failing that, it stays private.
void GiveNewFileMode(const std::string& path);

// Flushes a file's content and its folder's entry for it to the disk.
// Returns 0 or the errno of the failure.
int SyncFileAndFolder(const std::string& path);

// The process's file mode creation mask, read without changing it.
mode_t CurrentUmask();

}  // namespace tl::camera
