#pragma once

#include <vector>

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
// A looser rule on the primary screen alone: only a window whose last 60 pixels are off
// the screen is brought back. Restoring a saved placement uses UsableWindowBounds below,
// which also knows the other screens and the available area.
Rect KeepReachableOnScreen(Rect form, Size screen);

// How far a window's frame (title bar and borders) reaches beyond its client area; all
// zero while the window system has not told it yet.
struct Margins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// A window's client bounds as restored from a settings file, made usable on the screens
// there are now. `screens` are their available areas (without panels), the primary first.
// - The size is limited to the available area of the screen the window ends on and to
//   `minimum`; where the two disagree (a screen smaller than the minimum) the minimum wins.
// - The position is kept when the title bar lands on a screen: a piece of it at least
//   kTitleBarGrip pixels wide and half its height high lies in the screen's area, enough
//   to take it with the mouse. The window is then moved only as far as it takes to lie
//   wholly inside that screen (its top-left corner first, when it is larger).
// - Otherwise (a monitor unplugged since, a damaged file) the window is centred on the
//   primary screen.
// While the frame is not known, the title bar is taken to be the client area's top
// kAssumedTitleBarHeight pixels. Stored values anywhere in the int range are safe. With no
// screen at all the bounds come back unchanged.
inline constexpr int kTitleBarGrip = 60;
inline constexpr int kAssumedTitleBarHeight = 30;
Rect UsableWindowBounds(Rect client, Size minimum, Margins frame, const std::vector<Rect>& screens);

}  // namespace tl
