#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bitmap.h"

namespace tl::camera {

// ---- Zoom -----------------------------------------------------------------------------

// The zoom factor of a track position: 1.0 at 0 up to 3.0 at the maximum, as a float.
float ZoomFactor(int position, int maximum);

// The zoom label: "0" for no zoom, otherwise "x" and the factor to one decimal in its
// shortest form with the given decimal separator (x1.1, x1.5, x2, x3).
std::string ZoomLabel(float zoomamt, const std::string& decimalSeparator);

// ---- Status texts ---------------------------------------------------------------------

// " 1280 x 720"
std::string FrameSizeText(int width, int height);
// "hh:nn:ss" of a number of seconds; the hours wrap after 23.
std::string ClockText(int seconds);
// What the status bar says after a file was saved: its name and the name of the folder
// it went into ("Saved Camera Capture_00000003.png in Pictures"); the root folder, which
// has no name, is given as "/".
std::string SavedFileNotice(const std::string& path);

// What the notice area says as a recording starts: "Recording at 960 x 540, 30 fps". The
// rate is given whole (halves to even); a rate not known yet (below one half) is left
// out: "Recording at 1280 x 720".
std::string RecordingNotice(int width, int height, double framesPerSecond);

// ---- Camera and resolution lists ------------------------------------------------------

// The device names without the virtual devices and screen recorders that are no cameras.
std::vector<std::string> FilterCameraNames(const std::vector<std::string>& names);

// What the window says when it finds no camera: a missing permission when there are
// device nodes it may not open (`denied`), else that there is none, with the way to try
// the program without one. `terminating` adds that the program ends.
struct NoCameraMessage {
    std::string text;
    std::string detail;
};
NoCameraMessage NoCameraText(const std::vector<std::string>& denied, bool terminating);

// A resolution entry as listed, with its position in the camera's full format list.
struct ResolutionEntry {
    std::string text;
    int position = 0;
};

// Only the entries whose text contains "(YUY2)" or "(MJPG)", in their order.
std::vector<ResolutionEntry> FilterResolutions(const std::vector<std::string>& formats);

// The index of the last entry whose text contains `widthText` (a plain substring test:
// "800" matches 1280*800 too), or -1.
int SelectResolution(const std::vector<ResolutionEntry>& entries, const std::string& widthText);

// The preferred widths, tried in this order.
const std::vector<std::string>& PreferredWidths();

// The entry to select after opening a camera: the first preferred width that matches, or
// -1 when none does (the first entry is then selected but not set).
int PreferredResolution(const std::vector<ResolutionEntry>& entries);

// ---- Snapshots ------------------------------------------------------------------------

// ".png", ".jpg", ".bmp" for the snapshot type index 0..2; empty otherwise.
std::string SnapshotExtension(int typeIndex);

// The snapshot path before numbering: folder / "Camera Capture" [" motion"] extension.
std::string SnapshotBaseName(const std::string& folder, bool motion, int typeIndex);

// ---- Output tables of recording -------------------------------------------------------

struct OutputFrameSize {
    const char* text;
    int width;  // 0: the frame unchanged
    int height;
    int quality;
};
const std::vector<OutputFrameSize>& OutputFrameSizes();
const std::vector<std::string>& OutputFrameRates();
const std::vector<std::string>& OutputBitrates();

}  // namespace tl::camera
