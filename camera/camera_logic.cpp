#include "camera/camera_logic.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/paths.h"

namespace tl::camera {
namespace {

int RoundEven(double v) {
    return static_cast<int>(std::nearbyint(v));
}

}  // namespace

float ZoomFactor(int position, int maximum) {
    if (maximum <= 0) {
        return 1.0f;
    }
    return static_cast<float>(static_cast<double>(position) / maximum * 2.0 + 1.0);
}

std::string ZoomLabel(float zoomamt, const std::string& decimalSeparator) {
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

CropRect ZoomCrop(int width, int height, float zoomamt) {
    const double z = static_cast<double>(zoomamt);
    const int a = RoundEven(width / z);
    const int b = RoundEven(height / z);
    return {RoundEven(width / 2.0 - a / 2.0), RoundEven(height / 2.0 - b / 2.0), a, b};
}

void StretchCopy(const ImageView& from, const CropRect& source, const ImageView& to) {
    if (from.format != to.format) {
        throw std::invalid_argument("StretchCopy: pixel formats differ");
    }
    if (source.width <= 0 || source.height <= 0 || to.Empty() || source.x < 0 || source.y < 0 ||
        source.x + source.width > from.width || source.y + source.height > from.height) {
        return;
    }
    const int bpp = BytesPerPixel(from.format);
    // Source column of every target column, computed once per call rather than per row.
    std::vector<int> columnOffset(static_cast<std::size_t>(to.width));
    for (int x = 0; x < to.width; ++x) {
        const auto sx = static_cast<long long>(x) * source.width / to.width;
        columnOffset[static_cast<std::size_t>(x)] = static_cast<int>(source.x + sx) * bpp;
    }
    int lastSourceRow = -1;
    for (int y = 0; y < to.height; ++y) {
        const int sy =
            source.y + static_cast<int>(static_cast<long long>(y) * source.height / to.height);
        std::uint8_t* dst = to.Row(y);
        if (sy == lastSourceRow) {
            std::memcpy(dst, to.Row(y - 1), static_cast<std::size_t>(to.width) * bpp);
            continue;
        }
        lastSourceRow = sy;
        const std::uint8_t* src = from.Row(sy);
        for (int x = 0; x < to.width; ++x) {
            std::memcpy(dst + x * bpp, src + columnOffset[static_cast<std::size_t>(x)],
                        static_cast<std::size_t>(bpp));
        }
    }
}

void ApplyZoom(Bitmap& frame, float zoomamt, Bitmap& scratch) {
    struct ClearScratch {
        Bitmap& b;
        ~ClearScratch() { b.SetSize(0, 0); }
    } clear{scratch};
    const CropRect crop = ZoomCrop(frame.Width(), frame.Height(), zoomamt);
    if (crop.width <= 0 || crop.height <= 0) {
        return;
    }
    scratch.SetSize(crop.width, crop.height, frame.Format());
    StretchCopy(frame.View(), crop, scratch.View());
    StretchCopy(scratch.View(), {0, 0, crop.width, crop.height}, frame.View());
}

void CopyTo32(const ImageView& frame, Bitmap& work32) {
    if (work32.Width() != frame.width || work32.Height() != frame.height ||
        work32.Format() != PixelFormat::Bgra32) {
        work32.SetSize(frame.width, frame.height, PixelFormat::Bgra32);
    }
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* s = frame.Row(y);
        std::uint8_t* d = work32.ScanLine(y);
        for (int x = 0; x < frame.width; ++x) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 255;
            s += 3;
            d += 4;
        }
    }
}

void CopyFrom32(const ImageView& work32, const ImageView& frame, bool mirror) {
    if (work32.width != frame.width || work32.height != frame.height) {
        throw std::invalid_argument("CopyFrom32: sizes differ");
    }
    const int w = frame.width;
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* s = work32.Row(y);
        std::uint8_t* d = frame.Row(y);
        if (!mirror) {
            for (int x = 0; x < w; ++x) {
                d[x * 3 + 0] = s[x * 4 + 0];
                d[x * 3 + 1] = s[x * 4 + 1];
                d[x * 3 + 2] = s[x * 4 + 2];
            }
            continue;
        }
        for (int x = 0; x < w; ++x) {
            // Source columns w-1 .. 1 spread over w target columns.
            const int sx = w - 1 - static_cast<int>(static_cast<long long>(x) * (w - 1) / w);
            d[x * 3 + 0] = s[sx * 4 + 0];
            d[x * 3 + 1] = s[sx * 4 + 1];
            d[x * 3 + 2] = s[sx * 4 + 2];
        }
    }
}

std::string FrameSizeText(int width, int height) {
    return " " + std::to_string(width) + " x " + std::to_string(height);
}

std::string ClockText(int seconds) {
    seconds = std::max(seconds, 0);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", (seconds / 3600) % 24,
                  (seconds / 60) % 60, seconds % 60);
    return buffer;
}

std::vector<std::string> FilterCameraNames(const std::vector<std::string>& names) {
    static const char* const kNotCameras[] = {"Logi Capture", "OBS Virtual Camera",
                                              "screen-capture-recorder"};
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        bool virtualDevice = false;
        for (const char* marker : kNotCameras) {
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
            candidate = static_cast<int>(i);
        }
    }
    return candidate;
}

const std::vector<std::string>& PreferredWidths() {
    static const std::vector<std::string> widths = {"3840", "2560", "1920", "1280",
                                                    "960",  "800",  "640"};
    return widths;
}

int PreferredResolution(const std::vector<ResolutionEntry>& entries) {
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
