#pragma once

// Under the address sanitizer, a library with thread-local data that is loaded after
// start-up (a Qt plugin's dependency, an ALSA plugin) can crash the leak check at exit:
// GCC 12's runtime guesses where such a block begins and, when the block happens to
// start 16 bytes into a page, reads ASan's own chunk header as its bounds. Whether that
// happens depends on the heap's history, so it shows on some machines only. Every test
// program checks at its end that no such library came in late, which turns a one-in-128
// crash into a failure on every machine that names the library; the cure is to link it
// at start-up (cmake/ProjectOptions.cmake).

#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <link.h>

#include <algorithm>
#include <cstdio>
#endif

namespace tl::testing {

#if defined(__SANITIZE_ADDRESS__)

// The loaded objects that have a thread-local segment, by name.
inline std::vector<std::string> ModulesWithThreadLocals() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_TLS) {
                    auto* out = static_cast<std::vector<std::string>*>(data);
                    out->emplace_back(info->dlpi_name != nullptr ? info->dlpi_name : "");
                    break;
                }
            }
            return 0;
        },
        &names);
    return names;
}

// Returns `result`, or 1 when a library with thread-local data was loaded after
// `at_start` was taken; names each such library on stderr.
inline int ResultWithoutLateThreadLocals(int result, const std::vector<std::string>& at_start) {
    int late = 0;
    for (const std::string& name : ModulesWithThreadLocals()) {
        if (std::find(at_start.begin(), at_start.end(), name) == at_start.end()) {
            std::fprintf(stderr,
                         "%s has thread-local data and was loaded after start-up: the leak "
                         "check at exit can crash on it (link it at start-up in "
                         "cmake/ProjectOptions.cmake)\n",
                         name.c_str());
            ++late;
        }
    }
    return late > 0 ? 1 : result;
}

#else

inline std::vector<std::string> ModulesWithThreadLocals() {
    return {};
}
inline int ResultWithoutLateThreadLocals(int result, const std::vector<std::string>&) {
    return result;
}

#endif

}  // namespace tl::testing
