// Any bytes as the properties of one udev event, "KEY=VALUE" entries separated by NUL
// bytes or line ends as the monitor's uevent text has them. Parsing must never fail,
// and what it reports must follow from the properties: a change only for "add" and
// "remove", a USB change only for a whole USB device, a volume only for a block device
// with a node; descriptions without surrounding blanks; escapes that only shorten.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "capture/udev_event.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string Get(const tl::capture::UdevProperties& p, const char* key) {
    const auto it = p.find(key);
    return it == p.end() ? std::string() : it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tl::capture;
    UdevProperties properties;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const std::size_t end = text.find_first_of(std::string_view("\0\n", 2));
        const std::string_view entry = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t eq = entry.find('=');
        if (eq != std::string_view::npos && eq > 0) {
            properties[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
        }
    }

    for (const auto& [key, value] : properties) {
        const std::string decoded = DecodeUdevEscapes(value);
        Check(decoded.size() <= value.size());
        if (value.find('\\') == std::string::npos) {
            Check(decoded == value);
        }
    }

    const DeviceChange change = ParseUdevEvent(properties);
    const std::string action = Get(properties, "ACTION");
    if (std::holds_alternative<std::monostate>(change)) {
        return 0;
    }
    Check(action == "add" || action == "remove");
    if (const auto* usb = std::get_if<UsbChange>(&change)) {
        Check(Get(properties, "SUBSYSTEM") == "usb" && Get(properties, "DEVTYPE") == "usb_device");
        Check(usb->inserted == (action == "add"));
        const std::string& name = usb->friendlyName;
        Check(name.empty() || (!Blank(name.front()) && !Blank(name.back())));
    }
    if (const auto* volume = std::get_if<VolumeChange>(&change)) {
        Check(Get(properties, "SUBSYSTEM") == "block");
        Check(!volume->drive.empty() && volume->drive == Get(properties, "DEVNAME"));
        Check(volume->inserted == (action == "add"));
    }
    return 0;
}
