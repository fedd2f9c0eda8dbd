// Any bytes as an INI file: reading must never fail, a value written into the parsed
// file must read back as written, and the write must leave every other section, key
// and value as it read before.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "settings/ini_file.h"

namespace {

// Traps instead of using assert, so a broken rule still stops the process when NDEBUG is defined.
void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Folds only ASCII A-Z, whatever the locale: 'K' (75) becomes 107, 'k', while other bytes must
// match exactly.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A writable array, because mkstemp replaces the X's in place.
    char path[] = "/tmp/ini_fuzz_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return 0;
    }
    // After a short write the file would not hold the input, so the run is dropped.
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        unlink(path);
        return 0;
    }
    close(fd);
    {
        // The inner scope destroys both IniFile objects before the file is unlinked.
        tl::settings::IniFile ini(path);
        std::vector<std::tuple<std::string, std::string, std::string>> before;
        for (const std::string& section : ini.SectionNames()) {
            for (const std::string& key : ini.KeyNames(section)) {
                const auto value = ini.Read(section, key);
                Check(value.has_value());
                (void)tl::settings::ParseIniInteger(*value, 0);
                (void)tl::settings::ParseIniFloat(*value, ',');
                before.emplace_back(section, key, *value);
            }
        }
        // The snapshot in before must be complete by now, since this changes the file.
        ini.Write("Settings", "FuzzKey", "value");
        // Built anew from the path, so the checks see what reached the file, not the state of ini.
        tl::settings::IniFile again(path);
        Check(again.Read("settings", "fuzzkey") == "value");
        for (const auto& [section, key, value] : before) {
            // An input that already held "[SETTINGS] fuzzkey=1" now reads "value" there, so its
            // old value is not compared.
            if (SameName(section, "Settings") && SameName(key, "FuzzKey")) {
                continue;
            }
            Check(again.Read(section, key) == value);
        }
    }
    unlink(path);
    return 0;
}
