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

// The system's text for an errno value.
std::string SystemErrorText(int errorNumber);

}  // namespace tl
