#pragma once

#include <map>
#include <string>
#include <variant>

namespace tl::capture {

// The properties of one udev event as the monitor reports them (ACTION, SUBSYSTEM,
// DEVTYPE, DEVNAME, ID_MODEL, ...).
using UdevProperties = std::map<std::string, std::string>;

// A USB device was plugged in or removed. The three strings describe it as well as
// udev knows it: the model, the vendor, and both together.
struct UsbChange {
    bool inserted = false;
    std::string devType;       // the model: ID_MODEL_FROM_DATABASE, else ID_MODEL_ENC/ID_MODEL
    std::string driverName;    // the vendor: ID_VENDOR_FROM_DATABASE, else ID_VENDOR_ENC/ID_VENDOR
    std::string friendlyName;  // "<vendor> <model>"
    bool operator==(const UsbChange&) const = default;
};

// A volume (a partition or a whole disk with a file system) appeared or went away.
struct VolumeChange {
    bool inserted = false;
    std::string drive;  // its device node, e.g. "/dev/sdb1"
    bool operator==(const VolumeChange&) const = default;
};

using DeviceChange = std::variant<std::monostate, UsbChange, VolumeChange>;

// What one udev event means here. Only "add" and "remove" count; a USB device raises
// one event for the device itself (DEVTYPE usb_device) and more for its interfaces and
// driver bindings, of which only the first is a change of devices.
DeviceChange ParseUdevEvent(const UdevProperties& properties);

// Undoes udev's \xNN escapes (ID_MODEL_ENC keeps blanks that ID_MODEL turns into "_").
std::string DecodeUdevEscapes(const std::string& text);

}  // namespace tl::capture
