// Any text as a help page, rendered through the recording control: the pass ends, turns
// repainting back on, and records links inside the text it made.
#include <cstdint>
#include <string_view>

#include "help/recording_rich_text.h"
#include "help/renderer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tl::help::RecordingRichText re;
    re.jpegSizes["x.jpg"] = {64, 48};
    tl::help::LinkList links;
    tl::help::RenderHTML(re, std::string_view(reinterpret_cast<const char*>(data), size), true,
                         0x0000FF, {}, &links, 20);
    if (re.suspended != 0) {
        __builtin_trap();
    }
    const int end = re.CaretPosition();
    for (const tl::help::LinkEntry& e : links) {
        if (e.rec.Start < 0 || e.rec.Start > end || e.rec.Len < 0 ||
            e.rec.Start + e.rec.Len > end) {
            __builtin_trap();
        }
    }
    return 0;
}
