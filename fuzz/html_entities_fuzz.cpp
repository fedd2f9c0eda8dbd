// Any bytes as single-byte text with character references: decoding never reads outside
// the input and never makes the text longer.
#include <cstdint>
#include <string_view>

#include "help/html_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (tl::help::DecodeHTMLEntities(text).size() > size) {
        __builtin_trap();
    }
    // The UTF-8 round trip the renderer makes around the decoder.
    const std::string back = tl::help::Utf8ToCp1252(tl::help::Cp1252ToUtf8(text));
    if (back.size() != size) {
        __builtin_trap();
    }
    return 0;
}
