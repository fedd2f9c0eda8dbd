// Any bytes as an INI file: reading must never fail, and a value written into the
// parsed file must read back as written.
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <string>

#include "settings/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char path[] = "/tmp/ini_fuzz_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return 0;
    }
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        unlink(path);
        return 0;
    }
    close(fd);
    {
        tl::settings::IniFile ini(path);
        for (const std::string& section : ini.SectionNames()) {
            for (const std::string& key : ini.KeyNames(section)) {
                const auto value = ini.Read(section, key);
                (void)tl::settings::ParseIniInteger(value.value_or(""), 0);
                (void)tl::settings::ParseIniFloat(value.value_or(""), ',');
            }
        }
        ini.Write("Settings", "FuzzKey", "value");
        tl::settings::IniFile again(path);
        if (again.Read("settings", "fuzzkey") != "value") {
            __builtin_trap();
        }
    }
    unlink(path);
    return 0;
}
