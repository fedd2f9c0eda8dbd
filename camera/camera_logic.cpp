/*
 * Turns camera values into the texts, list entries and tables a window can show; it touches no
 * device and keeps no state beyond constant tables. The format list is handled in two steps: it is
 * first narrowed to two pixel formats, each entry keeping its old position, and the preferred
 * widths are then searched for in the narrowed list. Zoom runs from track position to factor to
 * label. The zoom label and the frame rate share one rounding helper, so both take halves to the
 * even neighbour.
 */
#include "camera/camera_logic.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/paths.h"

namespace tl::camera {
namespace {

int RoundEven(double v) {
    return static_cast<int>(std::nearbyint(v));
}

}  // namespace

float ZoomFactor(int position, int maximum) {
    // A track without a range means no zoom; this also keeps the division below from meeting a
    // zero.
    if (maximum <= 0) {
        return 1.0f;
    }
    // The cast to double avoids integer division: position 25 of 100 gives 0.25 * 2 + 1 = 1.5,
    // where the integers alone would give 1.
    return static_cast<float>(static_cast<double>(position) / maximum * 2.0 + 1.0);
}

std::string ZoomLabel(float zoomamt, const std::string& decimalSeparator) {
    // The label is decided on whole tenths, after rounding: 1.04 becomes 10 and reads "0", 1.25
    // becomes 12 and reads "x1.2", 2.96 becomes 30 and reads "x3".
    const int tenths = RoundEven(static_cast<double>(zoomamt) * 10.0);
    if (tenths == 10) {
        return "0";
    }
    std::string text = "x" + std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += decimalSeparator + std::to_string(tenths % 10);
    }
    return text;
}

std::string FrameSizeText(int width, int height) {
    return " " + std::to_string(width) + " x " + std::to_string(height);
}

std::string ClockText(int seconds) {
    seconds = std::max(seconds, 0);
    char buffer[16];
    // The remainders hold every field to two digits, so eight characters and the terminator fit
    // the buffer. 90061 seconds are 25 hours, 1 minute and 1 second and give "01:01:01".
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", (seconds / 3600) % 24,
                  (seconds / 60) % 60, seconds % 60);
    return buffer;
}

std::string RecordingNotice(int width, int height, double framesPerSecond) {
    std::string text = "Recording at " + std::to_string(width) + " x " + std::to_string(height);
    // A rate beyond any int (a measuring glitch) is no rate either.
    const int rate =
        std::isfinite(framesPerSecond) && framesPerSecond < 1e6 ? RoundEven(framesPerSecond) : 0;
    // 29.97 arrives here as 30 and is shown; 0.5 rounds to the even 0 and is left out, as is a
    // NaN.
    if (rate > 0) {
        text += ", " + std::to_string(rate) + " fps";
    }
    return text;
}

std::string SavedFileNotice(const std::string& path) {
    const std::filesystem::path file(path);
    std::string folder = file.parent_path().filename().string();
    // For "/a.png" the parent is "/", whose filename() is empty, so the parent path itself is
    // used.
    if (folder.empty()) {
        folder = file.parent_path().string();
    }
    return "Saved " + file.filename().string() + " in " + folder;
}

NoCameraMessage NoCameraText(const std::vector<std::string>& denied, bool terminating) {
    NoCameraMessage m;
    // Only the first refused path is named, however many there are.
    if (!denied.empty()) {
        m.text = "Permission denied on " + denied.front();
        m.detail =
            "Camera devices belong to the \"video\" group: add your user to it "
            "(sudo usermod -aG video $USER), then log out and in again.";
    } else {
        m.text = "No video device found.";
        m.detail = "To try the program without a camera, start it as: tarnlight --simulated-camera";
    }
    if (terminating) {
        m.detail = "Application will terminate. " + m.detail;
    }
    return m;
}

std::vector<std::string> FilterCameraNames(const std::vector<std::string>& names) {
    static const char* const kNotCameras[] = {"Logi Capture", "OBS Virtual Camera",
                                              "screen-capture-recorder"};
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        bool virtualDevice = false;
        for (const char* marker : kNotCameras) {
            // A case-sensitive substring test, so "OBS Virtual Camera 2" is dropped as well. The
            // names kept stay in their order, duplicates included.
            virtualDevice = virtualDevice || name.find(marker) != std::string::npos;
        }
        if (!virtualDevice) {
            kept.push_back(name);
        }
    }
    return kept;
}

std::vector<ResolutionEntry> FilterResolutions(const std::vector<std::string>& formats) {
    std::vector<ResolutionEntry> kept;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        if (formats[i].find("(YUY2)") != std::string::npos ||
            formats[i].find("(MJPG)") != std::string::npos) {
            // The position still counts the dropped formats: if only the second of two formats
            // passes, it becomes entry 0 with position 1.
            kept.push_back({formats[i], static_cast<int>(i)});
        }
    }
    return kept;
}

int SelectResolution(const std::vector<ResolutionEntry>& entries, const std::string& widthText) {
    int candidate = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& t = entries[i].text;
        if (t.find(widthText) != std::string::npos &&
            (t.find("(YUY2)") != std::string::npos || t.find("(MJPG)") != std::string::npos)) {
            // The loop goes on after a hit, so a later match replaces an earlier one. The result
            // indexes `entries` and is not the `position` stored in the entry.
            candidate = static_cast<int>(i);
        }
    }
    return candidate;
}

const std::vector<std::string>& PreferredWidths() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; the output tables below work the same way.
    static const std::vector<std::string> widths = {"3840", "2560", "1920", "1280",
                                                    "960",  "800",  "640"};
    return widths;
}

int PreferredResolution(const std::vector<ResolutionEntry>& entries) {
    // The width is the outer loop, so it outranks list order: with a 640 entry before a 1280
    // entry, the 1280 one is chosen.
    for (const std::string& width : PreferredWidths()) {
        const int found = SelectResolution(entries, width);
        if (found >= 0) {
            return found;
        }
    }
    return -1;
}

std::string SnapshotExtension(int typeIndex) {
    switch (typeIndex) {
        case 0:
            return ".png";
        case 1:
            return ".jpg";
        case 2:
            return ".bmp";
        default:
            return {};
    }
}

std::string SnapshotBaseName(const std::string& folder, bool motion, int typeIndex) {
    return JoinPath(folder, std::string("Camera Capture") + (motion ? " motion" : "") +
                                SnapshotExtension(typeIndex));
}

const std::vector<OutputFrameSize>& OutputFrameSizes() {
    // The first row carries 0 x 0, which is no size to scale to; callers must test for it.
    static const std::vector<OutputFrameSize> sizes = {
        {"Same as input", 0, 0, 80},
        {"896 x 504 (SD, 16:9)", 896, 504, 85},
        {"960 x 540 (LowHD, 16:9)", 960, 540, 80},
        {"1280 x 720 (HD, 16:9)", 1280, 720, 75},
        {"1920 x 1080 (FHD, 16:9)", 1920, 1080, 70},
        {"2560 x 1440 (2k, 16:9)", 2560, 1440, 65},
        {"3840 x 2160 (4k, 16:9)", 3840, 2160, 60},
        {"5120 x 2880 (5k, 16:9)", 5120, 2880, 65},
    };
    return sizes;
}

const std::vector<std::string>& OutputFrameRates() {
    // The first entry holds no number, so code that reads a rate from the text has to treat it
    // apart.
    static const std::vector<std::string> rates = {"Same as input", "1 fps",  "5 fps",  "10 fps",
                                                   "15 fps",        "25 fps", "30 fps", "60 fps"};
    return rates;
}

const std::vector<std::string>& OutputBitrates() {
    static const std::vector<std::string> rates = {"64",   "128",  "246",  "512",  "1024",
                                                   "2048", "2400", "2614", "3000", "4000"};
    return rates;
}

}  // namespace tl::camera
