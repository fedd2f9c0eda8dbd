#include "camera/camera_logic.h"

#include <immintrin.h>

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

namespace {

// 24 <-> 32 bits per pixel runs on every frame, so the rows go through SSSE3 byte
// shuffles, 4 pixels a step, where the processor has them (chosen once at run time);
// the plain loops below give the same bytes and do the rest of each row.

void RowTo32Plain(const std::uint8_t* s, std::uint8_t* d, int from, int to) {
    for (int x = from; x < to; ++x) {
        d[x * 4 + 0] = s[x * 3 + 0];
        d[x * 4 + 1] = s[x * 3 + 1];
        d[x * 4 + 2] = s[x * 3 + 2];
        d[x * 4 + 3] = 255;
    }
}

// Target column x shows source column `MirrorSource(x, w)`: w-1 for the first column,
// then w-x, so the leftmost source column is never shown.
inline int MirrorSource(int x, int w) {
    return x == 0 ? w - 1 : w - x;
}

void RowFrom32Plain(const std::uint8_t* s, std::uint8_t* d, int w, bool mirror, int from, int to) {
    for (int x = from; x < to; ++x) {
        const int sx = mirror ? MirrorSource(x, w) : x;
        d[x * 3 + 0] = s[sx * 4 + 0];
        d[x * 3 + 1] = s[sx * 4 + 1];
        d[x * 3 + 2] = s[sx * 4 + 2];
    }
}

__attribute__((target("ssse3"))) void RowTo32Ssse3(const std::uint8_t* s, std::uint8_t* d, int w) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    // Each step reads 16 source bytes for 4 pixels (12 bytes): stop while 4 spare bytes
    // remain in the row so the read never passes its end.
    for (; x + 6 <= w; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 4),
                         _mm_or_si128(_mm_shuffle_epi8(in, spread), alpha));
    }
    RowTo32Plain(s, d, x, w);
}

__attribute__((target("ssse3"))) void RowFrom32Ssse3(const std::uint8_t* s, std::uint8_t* d, int w,
                                                     bool mirror) {
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // Four pixels in reverse order: source pixels 3, 2, 1, 0 of the loaded group.
    const __m128i packReversed =
        _mm_setr_epi8(12, 13, 14, 8, 9, 10, 4, 5, 6, 0, 1, 2, -1, -1, -1, -1);
    int x = mirror ? 1 : 0;
    if (mirror) {
        RowFrom32Plain(s, d, w, true, 0, 1);
    }
    // Each step writes 16 bytes of which 12 are pixels; the next step overwrites the
    // rest, and the loop stops while a whole spare pixel group remains in the row.
    for (; x + 6 <= w; x += 4) {
        __m128i out;
        if (mirror) {
            // Target x .. x+3 come from source w-x .. w-x-3, i.e. the group at w-x-3.
            const __m128i in =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (w - x - 3) * 4));
            out = _mm_shuffle_epi8(in, packReversed);
        } else {
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4));
            out = _mm_shuffle_epi8(in, pack);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 3), out);
    }
    RowFrom32Plain(s, d, w, mirror, x, w);
}

bool HaveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

}  // namespace

void CopyTo32(const ImageView& frame, Bitmap& work32) {
    if (work32.Width() != frame.width || work32.Height() != frame.height ||
        work32.Format() != PixelFormat::Bgra32) {
        work32.SetSize(frame.width, frame.height, PixelFormat::Bgra32);
    }
    const bool fast = HaveSsse3();
    for (int y = 0; y < frame.height; ++y) {
        if (fast) {
            RowTo32Ssse3(frame.Row(y), work32.ScanLine(y), frame.width);
        } else {
            RowTo32Plain(frame.Row(y), work32.ScanLine(y), 0, frame.width);
        }
    }
}

void CopyFrom32(const ImageView& work32, const ImageView& frame, bool mirror) {
    if (work32.width != frame.width || work32.height != frame.height) {
        throw std::invalid_argument("CopyFrom32: sizes differ");
    }
    const bool fast = HaveSsse3();
    for (int y = 0; y < frame.height; ++y) {
        if (fast) {
            RowFrom32Ssse3(work32.Row(y), frame.Row(y), frame.width, mirror);
        } else {
            RowFrom32Plain(work32.Row(y), frame.Row(y), frame.width, mirror, 0, frame.width);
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

std::string SavedFileNotice(const std::string& path) {
    const std::filesystem::path file(path);
    std::string folder = file.parent_path().filename().string();
    if (folder.empty()) {
        folder = file.parent_path().string();
    }
    return "Saved " + file.filename().string() + " in " + folder;
}

NoCameraMessage NoCameraText(const std::vector<std::string>& denied, bool terminating) {
    NoCameraMessage m;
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
