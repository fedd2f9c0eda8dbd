// Any text as a colour value: the answer is "none" or a 24-bit colour.
#include <cstdint>
#include <string_view>

#include "help/html_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tl::help::Color c =
        tl::help::ParseHTMLColor(std::string_view(reinterpret_cast<const char*>(data), size));
    if (c != tl::help::kNoColor && (c < 0 || c > 0xFFFFFF)) {
        __builtin_trap();
    }
    return 0;
}
