/*
 * Carries the capture backend's requests to the operating system and finds the USB device behind a
 * video node. The work is done by one object without data members, which KernelV4l2System hands
 * out by reference, so state such as open descriptors and mappings stays with the caller, who must
 * close and unmap them. Calls that return a number leave errno set on failure, while the node list
 * and the device path come back empty instead. USB details are read from udev's and sysfs's text
 * files, so no device has to be opened for them.
 */
#include "capture/v4l2_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>

namespace tl::capture {
namespace {

class KernelSystem final : public V4l2System {
  public:
    std::vector<std::string> ListVideoNodes() override {
        std::vector<std::string> nodes;
        DIR* dir = opendir("/dev");
        if (dir == nullptr) {
            return nodes;
        }
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // The size check demands at least one digit after the prefix, because all_of is true
            // for an empty range: "video0" passes, "video" and "video0a" do not.
            if (name.rfind("video", 0) == 0 && name.size() > 5 &&
                std::all_of(name.begin() + 5, name.end(),
                            [](char c) { return c >= '0' && c <= '9'; })) {
                nodes.push_back("/dev/" + name);
            }
        }
        closedir(dir);
        // readdir promises no order, so the nodes are sorted before they are returned.
        SortByDeviceNumber(nodes);
        return nodes;
    }

    int Open(const std::string& path, int flags) override {
        // O_CLOEXEC keeps a program started by this process from inheriting the descriptor and
        // holding the camera open.
        return ::open(path.c_str(), flags | O_CLOEXEC);
    }
    int Close(int fd) override { return ::close(fd); }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        // A signal may interrupt a blocking ioctl; the request is simply repeated.
        int r;
        do {
            r = ::ioctl(fd, request, arg);
        } while (r == -1 && errno == EINTR);
        return r;
    }
    void* Mmap(std::size_t length, int prot, int flags, int fd, std::int64_t offset) override {
        return ::mmap(nullptr, length, prot, flags, fd, static_cast<off_t>(offset));
    }
    int Munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
    int Poll(int fd, short events, int timeoutMs) override {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        // Zero and -1 pass through unchanged, so an interrupted wait reaches the caller as -1 with
        // EINTR. Otherwise the result may hold POLLERR or POLLHUP, which poll reports even when
        // they are not in events.
        if (r <= 0) {
            return r;
        }
        return p.revents;
    }

    int UsbIdentity(const std::string& path, std::string& usbId, std::string& serial) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return -1;
        }
        // st_rdev, which names the udev file below, has a meaning only for device nodes.
        if (!S_ISCHR(st.st_mode)) {
            errno = ENODEV;
            return -1;
        }
        // udev's database holds what it found for the node (the properties that make
        // /dev/v4l/by-id); sysfs is asked when udev keeps no database (a container).
        std::map<std::string, std::string> props;
        std::ifstream db("/run/udev/data/c" + std::to_string(major(st.st_rdev)) + ":" +
                         std::to_string(minor(st.st_rdev)));
        for (std::string line; std::getline(db, line);) {
            if (line.rfind("E:", 0) == 0) {
                const std::size_t eq = line.find('=');
                if (eq != std::string::npos) {
                    // "E:ID_MODEL_ID=0825" has its first '=' at 13, so the key is the 11
                    // characters from position 2; any later '=' stays in the value.
                    props[line.substr(2, eq - 2)] = line.substr(eq + 1);
                }
            }
        }
        std::string vendor = props["ID_VENDOR_ID"];
        std::string model = props["ID_MODEL_ID"];
        serial = props["ID_SERIAL_SHORT"];
        // A missing database or property gives empty strings here. All three values are then read
        // again, so that the ids and the serial come from one source.
        if (vendor.empty() || model.empty()) {
            // /sys/class/video4linux/videoN/device is the USB interface; its parent the
            // USB device.
            const std::string name = path.substr(path.rfind('/') + 1);
            const std::string usb = "/sys/class/video4linux/" + name + "/device/../";
            const auto read = [&](const char* file) {
                std::string text;
                std::ifstream in(usb + file);
                std::getline(in, text);
                return text;
            };
            vendor = read("idVendor");
            model = read("idProduct");
            serial = read("serial");
        }
        // At this point serial may already have been overwritten, while usbId is still untouched.
        if (vendor.empty() || model.empty()) {
            errno = ENODEV;
            return -1;
        }
        usbId = vendor + ":" + model;
        return 0;
    }

    std::string UsbDevicePath(const std::string& path) override {
        // /sys/class/video4linux/videoN/device is the camera's USB interface; its parent
        // the USB device.
        const std::string name = path.substr(path.rfind('/') + 1);
        char resolved[PATH_MAX] = {};
        // The system follows the "device" link before it applies "..", so this yields the parent
        // of the interface's real directory, not the videoN directory.
        if (::realpath(("/sys/class/video4linux/" + name + "/device/..").c_str(), resolved) ==
            nullptr) {
            return {};
        }
        const std::string device(resolved);
        struct stat st {};
        // Only a USB device has a product id beside it.
        if (::stat((device + "/idProduct").c_str(), &st) != 0) {
            return {};
        }
        return device;
    }
};

// The number at the end of the name, 10 for "/dev/video10". It is -1 without trailing digits, and
// also when they overflow a long, since from_chars then leaves n alone.
long DeviceNumber(const std::string& node) {
    std::size_t i = node.size();
    while (i > 0 && node[i - 1] >= '0' && node[i - 1] <= '9') {
        --i;
    }
    if (i == node.size()) {
        return -1;
    }
    long n = -1;
    std::from_chars(node.data() + i, node.data() + node.size(), n);
    return n;
}

}  // namespace

V4l2System& KernelV4l2System() {
    static KernelSystem system;
    return system;
}

void SortByDeviceNumber(std::vector<std::string>& nodes) {
    std::stable_sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        const long na = DeviceNumber(a);
        const long nb = DeviceNumber(b);
        // With exactly one number missing, the numbered name goes first. Two names without one
        // compare equal at -1, and the stable sort keeps their order.
        if ((na < 0) != (nb < 0)) {
            return nb < 0;
        }
        return na < nb;
    });
}

}  // namespace tl::capture
