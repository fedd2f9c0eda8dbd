#pragma once

#include <string>

namespace tl {

// A non-empty path that does not end in "/" gets one; anything else is returned as is.
std::string IncludeTrailingSeparator(const std::string& path);

// folder + "/" + name, with exactly one separator between them; an empty folder gives
// the name alone.
std::string JoinPath(const std::string& folder, const std::string& name);

// The first numbered variant of path that names nothing on disk: the number (at least
// `digits` digits, zero-padded, never cut) goes with a "_" before the first dot of the
// file-name part, or at the end when that part has no dot. Counting starts at `first`.
// The name is only tested, not reserved.
std::string UniqueFileName(const std::string& path, int digits, int first);

// The candidate name for one number, without looking at the disk.
std::string NumberedFileName(const std::string& path, int digits, long long number);

}  // namespace tl
