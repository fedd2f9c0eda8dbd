/*
 * Drives TUsbClass by calling DeviceChanged directly with udev properties and records what its two
 * handlers receive, so no hardware is needed. One handler gets USB devices, the other volumes, and
 * events that are neither reach no handler.
 */
#include "capture/usb_class.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <vector>

namespace tl::capture {
namespace {

// No ID_FS_USAGE is set, so the whole disk /dev/sdb in the test below is no volume while its
// partition is.
UdevProperties Event(const char* action, const char* subsystem, const char* devtype,
                     const char* devname = "") {
    return {{"ACTION", action},         {"SUBSYSTEM", subsystem},
            {"DEVTYPE", devtype},       {"DEVNAME", devname},
            {"ID_MODEL", "Flash_Disk"}, {"ID_VENDOR_FROM_DATABASE", "Generic Corp."}};
}

TEST(UsbClass, EachChangeRaisesItsEventOnce) {
    TUsbClass usb;
    QStringList log;
    usb.SetOnUsbChange(
        [&](bool inserted, const QString& type, const QString& driver, const QString& friendly) {
            // The three names go into one arg call, which fills the places in a single pass; a
            // percent sign inside a name is not taken for a place marker.
            log << QStringLiteral("usb %1 %2|%3|%4").arg(inserted).arg(type, driver, friendly);
        });
    usb.SetOnDevVolume([&](bool inserted, const QString& drive) {
        log << QStringLiteral("volume %1 %2").arg(inserted).arg(drive);
    });
    // A memory stick plugged in and pulled out, as the monitor reads it.
    const std::vector<UdevProperties> recorded = {
        Event("add", "usb", "usb_device"),
        Event("add", "usb", "usb_interface"),
        Event("bind", "usb", "usb_device"),
        Event("add", "scsi", "scsi_device"),
        Event("add", "block", "disk", "/dev/sdb"),
        Event("add", "block", "partition", "/dev/sdb1"),
        Event("remove", "block", "partition", "/dev/sdb1"),
        Event("remove", "block", "disk", "/dev/sdb"),
        Event("remove", "usb", "usb_interface"),
        Event("remove", "usb", "usb_device"),
    };
    for (const UdevProperties& event : recorded) {
        usb.DeviceChanged(event);
    }
    // Ten events give four lines. Comparing the whole list checks the order and the absence of
    // extra calls as well as the texts.
    EXPECT_EQ(log, QStringList({
                       "usb 1 Flash_Disk|Generic Corp.|Generic Corp. Flash_Disk",
                       "volume 1 /dev/sdb1",
                       "volume 0 /dev/sdb1",
                       "usb 0 Flash_Disk|Generic Corp.|Generic Corp. Flash_Disk",
                   }));
}

TEST(UsbClass, WithoutHandlersOrUdevNothingHappens) {
    TUsbClass usb;
    // Whether this machine has udev or not, creating the notifier and letting the event
    // loop run raises nothing and does not fail.
    int raised = 0;
    usb.SetOnUsbChange([&](bool, const QString&, const QString&, const QString&) { ++raised; });
    QCoreApplication::processEvents();
    EXPECT_EQ(raised, 0);
    // With the USB handler cleared and a volume handler never set, both events below must be
    // dropped without calling an empty function.
    usb.SetOnUsbChange(nullptr);
    usb.DeviceChanged(Event("add", "usb", "usb_device"));
    usb.DeviceChanged(Event("add", "block", "partition", "/dev/sdb1"));
    EXPECT_EQ(raised, 0);
}

}  // namespace
}  // namespace tl::capture
