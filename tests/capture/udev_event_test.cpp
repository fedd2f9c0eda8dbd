/*
 * Feeds property sets shaped like udev's to ParseUdevEvent and checks which of them become a
 * change. The result is a variant: a UsbChange for a whole USB device, a VolumeChange for a
 * mountable block device, or std::monostate for an event to ignore. Webcam and Stick build the
 * property sets, and the tests vary action, subsystem, device type and node name to find where
 * each kind begins and ends.
 */
#include "capture/udev_event.h"

#include <gtest/gtest.h>

#include <vector>

namespace tl::capture {
namespace {

// The device's own properties as udev records them, for a webcam and a memory stick.
UdevProperties Webcam(const std::string& action, const std::string& devtype) {
    // The model and vendor appear in several spellings on purpose: the plain ones have underscores
    // for blanks, the _ENC ones hold a literal backslash, x and two hex digits, and the vendor
    // also has a database name. The expected texts therefore show which spelling won.
    return {{"ACTION", action},
            {"SUBSYSTEM", "usb"},
            {"DEVTYPE", devtype},
            {"DEVNAME", "/dev/bus/usb/001/007"},
            {"ID_MODEL", "USB_2.0_Camera"},
            {"ID_MODEL_ENC", "USB\\x202.0\\x20Camera"},
            {"ID_VENDOR", "Acme"},
            {"ID_VENDOR_ENC", "Acme\\x20\\x20\\x20"},
            {"ID_VENDOR_FROM_DATABASE", "Acme Imaging, Inc."},
            {"ID_USB_INTERFACES", ":0e0100:0e0200:"}};
}

// An empty fsUsage leaves ID_FS_USAGE out of the set altogether, as for a disk that holds
// partitions and no file system of its own.
UdevProperties Stick(const std::string& action, const std::string& subsystem,
                     const std::string& devtype, const std::string& devname,
                     const std::string& fsUsage = "") {
    UdevProperties p = {{"ACTION", action},
                        {"SUBSYSTEM", subsystem},
                        {"DEVTYPE", devtype},
                        {"DEVNAME", devname},
                        {"ID_MODEL", "Flash_Disk"},
                        {"ID_VENDOR", "Generic"},
                        {"ID_USB_INTERFACES", ":080650:"}};
    if (!fsUsage.empty()) {
        p["ID_FS_USAGE"] = fsUsage;
    }
    return p;
}

TEST(UdevEvents, APluggedDeviceIsReportedOnceWithItsDescription) {
    // What the monitor reads when a webcam is plugged in and pulled out again: the
    // device, its interfaces, the driver bindings and the video nodes.
    const std::vector<UdevProperties> recorded = {
        Webcam("add", "usb_device"),
        Webcam("add", "usb_interface"),
        Webcam("add", "usb_interface"),
        Webcam("bind", "usb_interface"),
        Webcam("bind", "usb_device"),
        {{"ACTION", "add"}, {"SUBSYSTEM", "video4linux"}, {"DEVNAME", "/dev/video0"}},
        Webcam("change", "usb_device"),
        Webcam("unbind", "usb_interface"),
        Webcam("remove", "usb_interface"),
        Webcam("unbind", "usb_device"),
        Webcam("remove", "usb_device"),
    };
    std::vector<DeviceChange> changes;
    for (const UdevProperties& event : recorded) {
        const DeviceChange change = ParseUdevEvent(event);
        // Ignored events are dropped here, so the size check below also catches a device reported
        // twice, for instance on both add and bind.
        if (!std::holds_alternative<std::monostate>(change)) {
            changes.push_back(change);
        }
    }
    // The model comes from ID_MODEL_ENC, with real blanks, and not from ID_MODEL; the vendor comes
    // from the database name. The last field is vendor and model joined by a blank.
    const UsbChange plugged{true, "USB 2.0 Camera", "Acme Imaging, Inc.",
                            "Acme Imaging, Inc. USB 2.0 Camera"};
    UsbChange pulled = plugged;
    pulled.inserted = false;
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(std::get<UsbChange>(changes[0]), plugged);
    EXPECT_EQ(std::get<UsbChange>(changes[1]), pulled) << "removal keeps the description";
}

TEST(UdevEvents, DescriptionsFallBackToWhatUdevHas) {
    // The first case shows the database model beating the plain one and the encoded vendor being
    // decoded and stripped of its trailing blank. The second has plain values only, which are
    // taken as they are. The third has no names at all: the removal is still reported, and the
    // joined description is empty rather than a single blank.
    const struct {
        UdevProperties properties;
        UsbChange expected;
    } cases[] = {
        {{{"ACTION", "add"},
          {"SUBSYSTEM", "usb"},
          {"DEVTYPE", "usb_device"},
          {"ID_MODEL_FROM_DATABASE", "Model From Database"},
          {"ID_MODEL", "Model_Plain"},
          {"ID_VENDOR_ENC", "Vendor\\x20Enc\\x20"}},
         {true, "Model From Database", "Vendor Enc", "Vendor Enc Model From Database"}},
        {{{"ACTION", "add"},
          {"SUBSYSTEM", "usb"},
          {"DEVTYPE", "usb_device"},
          {"ID_MODEL", "Model_Plain"},
          {"ID_VENDOR", "0bda"}},
         {true, "Model_Plain", "0bda", "0bda Model_Plain"}},
        {{{"ACTION", "remove"}, {"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_device"}},
         {false, "", "", ""}},
    };
    for (const auto& c : cases) {
        const DeviceChange change = ParseUdevEvent(c.properties);
        ASSERT_TRUE(std::holds_alternative<UsbChange>(change));
        EXPECT_EQ(std::get<UsbChange>(change), c.expected);
    }
}

TEST(UdevEvents, Volumes) {
    // A partition counts without ID_FS_USAGE, a whole disk only with it. The loop and RAM disk
    // cases differ from accepted ones in DEVNAME alone, so the node name is what rules them out.
    const struct {
        const char* what;
        UdevProperties properties;
        bool isVolume;
        VolumeChange expected;
    } cases[] = {
        {"a partition", Stick("add", "block", "partition", "/dev/sdb1"), true, {true, "/dev/sdb1"}},
        {"its removal",
         Stick("remove", "block", "partition", "/dev/sdb1"),
         true,
         {false, "/dev/sdb1"}},
        {"a disk with a partition table", Stick("add", "block", "disk", "/dev/sdb"), false, {}},
        {"a disk formatted whole",
         Stick("add", "block", "disk", "/dev/sdc", "filesystem"),
         true,
         {true, "/dev/sdc"}},
        {"a loop device", Stick("add", "block", "partition", "/dev/loop3p1"), false, {}},
        {"a RAM disk", Stick("add", "block", "disk", "/dev/zram0", "filesystem"), false, {}},
        {"a change of media", Stick("change", "block", "partition", "/dev/sdb1"), false, {}},
        {"the stick itself is a USB device", Stick("add", "usb", "usb_device", ""), false, {}},
    };
    for (const auto& c : cases) {
        const DeviceChange change = ParseUdevEvent(c.properties);
        // The kind is checked before std::get, which would throw on a variant holding something
        // else.
        ASSERT_EQ(std::holds_alternative<VolumeChange>(change), c.isVolume) << c.what;
        if (c.isVolume) {
            EXPECT_EQ(std::get<VolumeChange>(change), c.expected) << c.what;
        }
    }
}

TEST(UdevEvents, EscapesDecode) {
    // An escape takes exactly two hex digits, so in the first case \x20 becomes a blank and the 2
    // after it stays text. An incomplete or non-hex escape is kept unchanged.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"USB\\x202.0\\x20Camera", "USB 2.0 Camera"},
        {"no escapes", "no escapes"},
        {"slash\\x2fname", "slash/name"},
        {"broken\\x2", "broken\\x2"},
        {"broken\\xzz", "broken\\xzz"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeUdevEscapes(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace tl::capture
