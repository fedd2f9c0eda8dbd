#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tl::capture {

// The thin seam under the V4L2 backend: every system call the backend makes goes
// through one of these, so that the simulated driver can stand in for the kernel.
// Calls follow the kernel's convention: -1 (or MAP_FAILED) with errno set on failure.
class V4l2System {
  public:
    virtual ~V4l2System() = default;

    // Device nodes that may be video devices ("/dev/video0", ...), in device-number
    // order. Nodes that are not capture devices are filtered out by the caller.
    virtual std::vector<std::string> ListVideoNodes() = 0;

    virtual int Open(const std::string& path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* Mmap(std::size_t length, int prot, int flags, int fd, std::int64_t offset) = 0;
    virtual int Munmap(void* address, std::size_t length) = 0;
    // poll() on one descriptor; returns the revents (>= 0), 0 on time-out, -1 on error.
    virtual int Poll(int fd, short events, int timeoutMs) = 0;

    // The USB device behind a node, as udev names it: "vvvv:pppp" (ID_VENDOR_ID and
    // ID_MODEL_ID, lower-case hex) and the serial (ID_SERIAL_SHORT, the part that
    // /dev/v4l/by-id shows; empty when the device has none). -1 with errno when the node
    // is no USB device or cannot be looked up.
    virtual int UsbIdentity(const std::string& /*path*/, std::string& /*usbId*/,
                            std::string& /*serial*/) {
        errno = ENOTSUP;
        return -1;
    }
    // The sysfs path of the USB device behind a node ("/sys/devices/pci0000:00/
    // 0000:00:14.0/usb1/1-2"): the device's other interfaces, such as its microphone,
    // sit below it. Empty when the node is no USB device or cannot be looked up.
    virtual std::string UsbDevicePath(const std::string& /*path*/) { return {}; }
};

// The kernel itself.
V4l2System& KernelV4l2System();

// Sorts "/dev/videoN" names by N (so video10 follows video9); names without a number
// keep their relative order at the end.
void SortByDeviceNumber(std::vector<std::string>& nodes);

}  // namespace tl::capture
