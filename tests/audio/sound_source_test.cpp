/*
 * Checks which sound sources count as part of a camera's USB device, and that the sound clock is
 * the steady clock in microseconds. The first test sends a table of sources, described by a sysfs
 * path, a bus path, both or neither, through SourceOnUsbDevice and compares each answer with the
 * expected one. The second brackets one SoundNow call between two readings of steady_clock. The
 * tests share no state.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "audio/sound_source.h"

namespace tl::audio {
namespace {

TEST(SourceOnUsbDeviceTest, MatchesTheCamerasOwnUsbDeviceByWholePathComponents) {
    // One path has /sys in front, the other has none but ends in a slash; the rows mix these forms
    // with sources of either form, so the spelling must not decide the match.
    const std::string camera = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    const std::string hubCamera = "/devices/pci0000:00/0000:00:14.0/usb1/1-2.4/";
    struct Case {
        const char* what;
        std::string device;
        SourceInfo source;
        bool matches;
    };
    // A match has to end at a separator: "1-20" starts with the text "1-2" but is another port. In
    // a bus path the port chain stands between the colons, so "usb-0:2:1.3" is port 2, interface
    // 1.3, and fits the directory 1-2.
    const Case cases[] = {
        {"an interface of the device",
         camera,
         {"a", "", "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.3/sound/card2", ""},
         true},
        {"both with /sys, hub port, trailing slash",
         hubCamera,
         {"a", "", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2.4/1-2.4:1.2/sound/card1", ""},
         true},
        {"port 20 is not port 2",
         camera,
         {"a", "", "/devices/pci0000:00/0000:00:14.0/usb1/1-20/1-20:1.3/sound/card2", ""},
         false},
        {"the same port on another bus",
         camera,
         {"a", "", "/devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/sound/card3", ""},
         false},
        {"a built-in card",
         camera,
         {"a", "", "/devices/pci0000:00/0000:00:1f.3/sound/card0", ""},
         false},
        {"bus path of the device's interface",
         camera,
         {"a", "", "", "pci-0000:00:14.0-usb-0:2:1.3"},
         true},
        {"bus path behind a hub", hubCamera, {"a", "", "", "pci-0000:00:14.0-usb-0:2.4:1.2"}, true},
        {"bus path of port 20", camera, {"a", "", "", "pci-0000:00:14.0-usb-0:20:1.3"}, false},
        {"bus path one hub further",
         hubCamera,
         {"a", "", "", "pci-0000:00:14.0-usb-0:2.4.1:1.0"},
         false},
        {"bus path on another controller",
         camera,
         {"a", "", "", "pci-0000:00:14.1-usb-0:2:1.3"},
         false},
        {"the sysfs path decides when known",
         camera,
         {"a", "", "/devices/pci0000:00/0000:00:1f.3/sound/card0", "pci-0000:00:14.0-usb-0:2:1.3"},
         false},
        {"nothing known of the source", camera, {"a", "", "", ""}, false},
        {"no camera device", "", {"a", "", "/devices/x/usb1/1-2/1-2:1.3", ""}, false},
        {"the root is no device", "/sys/", {"a", "", "/devices/x/usb1/1-2/1-2:1.3", ""}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SourceOnUsbDevice(c.source, c.device), c.matches) << c.what;
    }
}

TEST(SoundNowTest, ReadsTheMonotonicClockInMicroseconds) {
    // The capture side stamps pictures with CLOCK_MONOTONIC in microseconds
    // (steady_clock on Linux): the sound must read the same clock in the same unit.
    const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const SoundTime now = SoundNow();
    const auto after = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    // Both bounds are inclusive because all three readings can fall within the same microsecond.
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

}  // namespace
}  // namespace tl::audio
