/*
 * Feeds udev events into the Qt event loop. The constructor builds a filtered monitor and watches
 * its socket; an activation runs ReadMonitor, which copies each queued event into a property map
 * and passes it to DeviceChanged, which calls the handler for the parsed change. Handlers run
 * synchronously inside that loop, so a slow one holds up the events queued behind it.
 */
#include "capture/usb_class.h"

#include <libudev.h>

#include <QSocketNotifier>

namespace tl::capture {

void TUsbClass::UdevDeleter::operator()(udev* u) const {
    udev_unref(u);
}

void TUsbClass::MonitorDeleter::operator()(udev_monitor* m) const {
    udev_monitor_unref(m);
}

TUsbClass::TUsbClass(QObject* parent) : QObject(parent) {
    udev_.reset(udev_new());
    if (!udev_) {
        return;  // no udev here: nothing is ever reported
    }
    // Events after udev has processed them, so the database's names are there.
    std::unique_ptr<udev_monitor, MonitorDeleter> monitor(
        udev_monitor_new_from_netlink(udev_.get(), "udev"));
    // The two matches add up: an event passes if it fits either one. The null device type lets
    // partitions and whole disks through alike. If a step fails, the local monitor is released on
    // return and monitor_ stays null, so Listening() reports false.
    if (!monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "usb", "usb_device") < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0) {
        return;
    }
    const int fd = udev_monitor_get_fd(monitor.get());
    if (fd < 0) {
        return;
    }
    monitor_ = std::move(monitor);
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { ReadMonitor(); });
}

// Left to the QObject base, the notifier would be deleted only after the members, monitor_ among
// them, were gone.
TUsbClass::~TUsbClass() {
    // The notifier goes before the monitor whose descriptor it watches.
    delete notifier_;
    notifier_ = nullptr;
}

void TUsbClass::ReadMonitor() {
    // One readable notification may stand for several queued events; the monitor's
    // socket is non-blocking, so this stops when the queue is empty.
    while (udev_device* device = udev_monitor_receive_device(monitor_.get())) {
        UdevProperties properties;
        for (udev_list_entry* e = udev_device_get_properties_list_entry(device); e != nullptr;
             e = udev_list_entry_get_next(e)) {
            const char* value = udev_list_entry_get_value(e);
            properties[udev_list_entry_get_name(e)] = value != nullptr ? value : "";
        }
        // Supplies a key only where the property list lacks it, so the list's own value wins, even
        // an empty one.
        const auto fill = [&](const char* key, const char* value) {
            if (value != nullptr && properties.count(key) == 0) {
                properties[key] = value;
            }
        };
        fill("ACTION", udev_device_get_action(device));
        fill("SUBSYSTEM", udev_device_get_subsystem(device));
        fill("DEVTYPE", udev_device_get_devtype(device));
        fill("DEVNAME", udev_device_get_devnode(device));
        // The map holds copies of the strings, so the device can be released before a handler
        // runs.
        udev_device_unref(device);
        DeviceChanged(properties);
    }
}

void TUsbClass::DeviceChanged(const UdevProperties& properties) {
    const DeviceChange change = ParseUdevEvent(properties);
    if (const auto* usb = std::get_if<UsbChange>(&change)) {
        if (FOnUsbChangeEvent) {
            FOnUsbChangeEvent(usb->inserted, QString::fromStdString(usb->devType),
                              QString::fromStdString(usb->driverName),
                              QString::fromStdString(usb->friendlyName));
        }
    } else if (const auto* volume = std::get_if<VolumeChange>(&change)) {
        if (FOnDevVolumeEvent) {
            FOnDevVolumeEvent(volume->inserted, QString::fromStdString(volume->drive));
        }
    }
}

}  // namespace tl::capture
