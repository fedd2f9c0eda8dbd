#include "common/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/error.h"

namespace tl {

Rect ScaledDestination(int left, int top, int right, int bottom, int width, int height) {
    if (width <= 0) {
        throw Error("DrawScaled: width cannot be negative");
    }
    if (height <= 0) {
        throw Error("DrawScaled: height cannot be negative");
    }
    const int rw = right - left;
    const int rh = bottom - top;
    const double pictureAspect = static_cast<double>(width) / height;
    const double rectAspect = static_cast<double>(rw) / rh;
    // Rounding is to the nearest integer with halves to even (the default rounding
    // mode); halving the free space truncates toward zero like integer division.
    if (rectAspect >= pictureAspect) {
        const int w = static_cast<int>(std::nearbyint(rh * pictureAspect));
        return {left + (rw - w) / 2, top, w, rh};
    }
    const int h = static_cast<int>(std::nearbyint(rw / pictureAspect));
    return {left, top + (rh - h) / 2, rw, h};
}

Rect CenterOnScreen(Rect form, Size screen) {
    form.left = screen.width / 2 - form.width / 2;
    form.top = screen.height / 2 - form.height / 2;
    return form;
}

Rect KeepOnScreen(Rect form, Size screen) {
    if (form.left < 0) {
        form.left = 0;
    }
    if (form.top < 0) {
        form.top = 0;
    }
    if (form.left + form.width > screen.width) {
        form.left = screen.width - form.width;
    }
    if (form.top + form.height > screen.height) {
        form.top = screen.height - form.height;
    }
    return form;
}

Rect KeepReachableOnScreen(Rect form, Size screen) {
    if (form.left + form.width < 60) {
        form.left = 0;
    }
    if (form.top + form.height < 60) {
        form.top = 0;
    }
    if (form.left > screen.width - 60) {
        form.left = screen.width - form.width;
    }
    if (form.top > screen.height - 60) {
        form.top = screen.height - form.height;
    }
    return form;
}

namespace {

// Rectangles in 64 bits: a stored left of -2,000,000,000 plus a width of 99,999,999 must
// not wrap around into a place on the screen.
struct Box {
    std::int64_t left, top, width, height;
    std::int64_t right() const { return left + width; }
    std::int64_t bottom() const { return top + height; }
};

Box ToBox(const Rect& r) {
    return {r.left, r.top, r.width, r.height};
}

// The overlap of two boxes as width x height; zero for boxes that do not meet.
std::int64_t OverlapWidth(const Box& a, const Box& b) {
    return std::max<std::int64_t>(0, std::min(a.right(), b.right()) - std::max(a.left, b.left));
}
std::int64_t OverlapHeight(const Box& a, const Box& b) {
    return std::max<std::int64_t>(0, std::min(a.bottom(), b.bottom()) - std::max(a.top, b.top));
}

// A client extent limited to the room a screen leaves for it, but never below the
// window's minimum (nor below one pixel).
std::int64_t FitExtent(std::int64_t stored, std::int64_t room, std::int64_t minimum) {
    return std::max({std::min(stored, room), minimum, std::int64_t{1}});
}

// The start of an extent of `size` inside [start, start + room): as near to `wanted` as
// possible, and at `start` when it does not fit.
std::int64_t KeepInside(std::int64_t wanted, std::int64_t size, std::int64_t start,
                        std::int64_t room) {
    return std::max(start, std::min(wanted, start + room - size));
}

}  // namespace

Rect UsableWindowBounds(Rect client, Size minimum, Margins frame,
                        const std::vector<Rect>& screens) {
    if (screens.empty()) {
        return client;
    }
    const std::int64_t frameWidth = std::int64_t{frame.left} + frame.right;
    const std::int64_t frameHeight = std::int64_t{frame.top} + frame.bottom;
    struct Fitted {
        std::int64_t width, height;
    };
    auto fit = [&](const Box& area) {
        return Fitted{FitExtent(client.width, area.width - frameWidth, minimum.width),
                      FitExtent(client.height, area.height - frameHeight, minimum.height)};
    };

    // The screen that holds most of the title bar, among those that hold enough of it.
    const Box* home = nullptr;
    std::int64_t best = 0;
    std::vector<Box> areas;
    areas.reserve(screens.size());
    for (const Rect& s : screens) {
        areas.push_back(ToBox(s));
    }
    for (const Box& area : areas) {
        const Fitted size = fit(area);
        const Box bar =
            frame.top > 0
                ? Box{std::int64_t{client.left} - frame.left, std::int64_t{client.top} - frame.top,
                      size.width + frameWidth, frame.top}
                : Box{client.left, client.top, size.width,
                      std::min<std::int64_t>(kAssumedTitleBarHeight, size.height)};
        const std::int64_t w = OverlapWidth(bar, area);
        const std::int64_t h = OverlapHeight(bar, area);
        const bool grippable =
            w >= std::min<std::int64_t>(kTitleBarGrip, bar.width) && 2 * h >= bar.height && h > 0;
        if (grippable && w * h > best) {
            best = w * h;
            home = &area;
        }
    }

    Box outer;
    if (home != nullptr) {
        const Fitted size = fit(*home);
        outer = {std::int64_t{client.left} - frame.left, std::int64_t{client.top} - frame.top,
                 size.width + frameWidth, size.height + frameHeight};
    } else {
        home = &areas.front();
        const Fitted size = fit(*home);
        outer.width = size.width + frameWidth;
        outer.height = size.height + frameHeight;
        // Halves toward zero, as everywhere a window is centred.
        outer.left = home->left + (home->width - outer.width) / 2;
        outer.top = home->top + (home->height - outer.height) / 2;
    }
    outer.left = KeepInside(outer.left, outer.width, home->left, home->width);
    outer.top = KeepInside(outer.top, outer.height, home->top, home->height);
    return {static_cast<int>(outer.left + frame.left), static_cast<int>(outer.top + frame.top),
            static_cast<int>(outer.width - frameWidth),
            static_cast<int>(outer.height - frameHeight)};
}

}  // namespace tl
