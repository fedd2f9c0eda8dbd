/*
 * Reduces the property map of one udev event to a DeviceChange. ParseUdevEvent filters on the
 * action first and then branches on the subsystem; whatever fits no branch comes back as
 * std::monostate. Nothing here keeps state or calls udev, so a hand-made map works as well as a
 * monitor's.
 */
#include "capture/udev_event.h"

#include <cctype>

#include "capture/video_sample.h"

namespace tl::capture {

namespace {

std::string Get(const UdevProperties& p, const char* key) {
    auto it = p.find(key);
    return it == p.end() ? std::string() : it->second;
}

// The database's name first, then the device's own (decoded), then the sanitized one.
std::string Describe(const UdevProperties& p, const char* fromDatabase, const char* encoded,
                     const char* plain) {
    std::string text = Get(p, fromDatabase);
    if (text.empty()) {
        // Decoding comes before trimming because the encoded form writes blanks as \x20, which are
        // not blanks until decoded.
        text = TrimBlanks(DecodeUdevEscapes(Get(p, encoded)));
    }
    if (text.empty()) {
        text = Get(p, plain);
    }
    return text;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::string DecodeUdevEscapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs all four characters, so a cut-off \x2 at the end is copied as it stands.
        // In a\x20b the match at index 1 yields a blank, i moves to 4 and the loop's own step goes
        // on at b.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

DeviceChange ParseUdevEvent(const UdevProperties& properties) {
    const std::string action = Get(properties, "ACTION");
    if (action != "add" && action != "remove") {
        return std::monostate{};
    }
    const bool inserted = action == "add";
    const std::string subsystem = Get(properties, "SUBSYSTEM");
    const std::string devtype = Get(properties, "DEVTYPE");

    if (subsystem == "usb" && devtype == "usb_device") {
        UsbChange change;
        change.inserted = inserted;
        change.devType = Describe(properties, "ID_MODEL_FROM_DATABASE", "ID_MODEL_ENC", "ID_MODEL");
        change.driverName =
            Describe(properties, "ID_VENDOR_FROM_DATABASE", "ID_VENDOR_ENC", "ID_VENDOR");
        // With the vendor or the model missing, trimming drops the joining blank left at that end.
        change.friendlyName = TrimBlanks(change.driverName + " " + change.devType);
        return change;
    }

    if (subsystem == "block") {
        const std::string node = Get(properties, "DEVNAME");
        // Loop and RAM disks come and go with snaps and images, not with plugged media.
        if (node.empty() || StartsWith(node, "/dev/loop") || StartsWith(node, "/dev/ram") ||
            StartsWith(node, "/dev/zram")) {
            return std::monostate{};
        }
        // A whole disk counts only with a file system directly on it; one that merely holds
        // partitions ends as std::monostate, and its partitions are judged by their own events.
        const bool volume = devtype == "partition" ||
                            (devtype == "disk" && Get(properties, "ID_FS_USAGE") == "filesystem");
        if (volume) {
            return VolumeChange{inserted, node};
        }
    }
    return std::monostate{};
}

}  // namespace tl::capture
