#include "common/paths.h"

#include <filesystem>
#include <system_error>

namespace tl {

std::string IncludeTrailingSeparator(const std::string& path) {
    if (path.empty() || path.back() == '/') {
        return path;
    }
    return path + '/';
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    return IncludeTrailingSeparator(folder) + name;
}

std::string NumberedFileName(const std::string& path, int digits, long long number) {
    std::string text = std::to_string(number);
    if (static_cast<int>(text.size()) < digits) {
        text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
    }
    const std::size_t nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    const std::size_t dot = path.find('.', nameStart);
    if (dot == std::string::npos) {
        return path + "_" + text;
    }
    return path.substr(0, dot) + "_" + text + path.substr(dot);
}

std::string UniqueFileName(const std::string& path, int digits, int first) {
    for (long long n = first;; ++n) {
        std::string candidate = NumberedFileName(path, digits, n);
        std::error_code ec;
        // Anything at that name counts as taken, a folder too: saving over it would fail.
        // A dangling symbolic link counts as well, so a save never writes through it.
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) {
            return candidate;
        }
    }
}

}  // namespace tl
