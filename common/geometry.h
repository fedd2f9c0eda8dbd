#pragma once

namespace tl {

// Screen and window rectangles in pixels: left, top, width, height.
struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
};

// The destination of a picture of width x height drawn as large as it fits into
// `target` (given as left, top, right, bottom), proportions kept and centred on the
// axis with room to spare. Throws tl::Error "DrawScaled: width cannot be negative" or
// "DrawScaled: height cannot be negative" for a size of 0 or less.
Rect ScaledDestination(int left, int top, int right, int bottom, int width, int height);

// Placement rules on the primary screen (sizes only, no monitors or work area).
Rect CenterOnScreen(Rect form, Size screen);
Rect KeepOnScreen(Rect form, Size screen);
// The looser rule used when a saved window position is restored: only a window whose
// last 60 pixels are off the screen is brought back.
Rect KeepReachableOnScreen(Rect form, Size screen);

}  // namespace tl
