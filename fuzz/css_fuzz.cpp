// Any text as a style sheet: loading, applying every selector it made and asking for
// image sizes stay inside the lists it built.
#include <cstdint>
#include <string>
#include <string_view>

#include "help/css.h"
#include "help/recording_rich_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tl::help::TCSS css;
    css.LoadCSSFromString(text);
    tl::help::RecordingRichText re;
    for (const char* name : {"P", "H1", "IMG", "A", "NOTE", "TOP"}) {
        css.DoCSS(&re, name, name, name);
        static_cast<void>(css.GetValueFromCSS(name, "WIDTH", ""));
        static_cast<void>(css.GetValueFromCSS(name, "HEIGHT", "CLASS"));
    }
    static_cast<void>(css.Debug_OutputAllCSS());
    return 0;
}
