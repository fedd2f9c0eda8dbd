#include "audio/sound_source.h"

#include <time.h>

#include <string_view>

namespace tl::audio {

SoundTime SoundNow() {
    // The same reading as the capture side's clock (V4L2 buffer timestamps are
    // CLOCK_MONOTONIC), truncated to microseconds the same way, so that a picture and a
    // block of sound taken at one moment carry one time.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<SoundTime>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

namespace {

// A sysfs path without its "/sys" mount point and without trailing slashes, so that the
// server's "/devices/..." and udev's "/sys/devices/..." compare.
std::string_view DevicePath(std::string_view path) {
    if (path.starts_with("/sys/")) {
        path.remove_prefix(4);
    }
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// Whether `path` is `parent` or lies below it: whole components only.
bool Below(std::string_view path, std::string_view parent) {
    return path.starts_with(parent) && (path.size() == parent.size() || path[parent.size()] == '/');
}

// The start of the "device.bus_path" (udev's ID_PATH) of the interfaces of the USB device
// at `device` ("/devices/pci0000:00/0000:00:14.0/usb1/1-2.4" gives
// "pci-0000:00:14.0-usb-0:2.4:"): the PCI function the USB controller sits on, then the
// ports from the root hub down. Empty when the path does not look like that.
std::string BusPathPrefix(std::string_view device) {
    std::string_view previous;
    std::string_view component;
    std::string_view pci;
    while (!device.empty()) {
        const std::size_t slash = device.find('/');
        const std::string_view next = device.substr(0, slash);
        device = slash == std::string_view::npos ? std::string_view{} : device.substr(slash + 1);
        if (next.empty()) {
            continue;
        }
        // "usbN", the root hub: what came before it is the controller's PCI function.
        if (next.size() > 3 && next.starts_with("usb") &&
            next.find_first_not_of("0123456789", 3) == std::string_view::npos) {
            pci = previous;
        }
        previous = next;
        component = next;
    }
    const std::size_t dash = component.find('-');
    if (pci.empty() || dash == std::string_view::npos || dash + 1 >= component.size() ||
        component.find(':') != std::string_view::npos) {
        return {};
    }
    return "pci-" + std::string(pci) + "-usb-0:" + std::string(component.substr(dash + 1)) + ":";
}

}  // namespace

bool SourceOnUsbDevice(const SourceInfo& source, const std::string& usbDevicePath) {
    const std::string_view device = DevicePath(usbDevicePath);
    if (device.size() <= 1) {
        return false;
    }
    if (!source.sysfsPath.empty()) {
        return Below(DevicePath(source.sysfsPath), device);
    }
    // Without a sysfs path the server may still know the device's bus path.
    const std::string prefix = BusPathPrefix(device);
    return !prefix.empty() && source.busPath.starts_with(prefix);
}

}  // namespace tl::audio
