#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tl {

// The whole content of a file as bytes. Throws tl::Error naming the file when it
// cannot be opened or read.
std::string ReadFileBytes(const std::string& fileName);

// Writes bytes to a file through a temporary name in the same folder, fsync and a
// rename, so that the target is either complete or untouched, also after a crash. A
// replaced file keeps its permissions; a symbolic link is followed and the file it
// names is replaced, so the link stays. Throws tl::Error on failure.
void WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

// Writes bytes to a new file under the first free numbered name of `base` (as
// UniqueFileName counts: `digits` digits from `first`) and returns that name. The file
// is written and flushed under no name at all (O_TMPFILE) and then linked in, which fails
// instead of replacing a file that took the name meanwhile (another program, another
// window): the next number is taken then. A crash leaves nothing behind. On a file
// system without O_TMPFILE the content goes to a temporary name beside it and a
// no-replace rename; RemoveStaleTemporaries clears what a crash left of those.
// Throws tl::Error on failure.
std::string WriteNewNumberedFile(const std::string& base, int digits, int first,
                                 std::span<const std::uint8_t> bytes);

// Removes the temporary files ("<name>.tmp-<pid>-<n>") that this program's writes left in
// `folder` when a process crashed in the middle of one: those whose process is gone.
// Returns how many were removed; never throws.
int RemoveStaleTemporaries(const std::string& folder);

// Renames `from` to `to` unless `to` exists, atomically. Returns 0 when done, else the
// errno of the failure, leaving both as they were: EEXIST when `to` exists, EXDEV when
// the two lie on different file systems.
int RenameNoReplace(const std::string& from, const std::string& to);

// The system's text for an errno value.
std::string SystemErrorText(int errorNumber);

}  // namespace tl
