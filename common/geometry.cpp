#include "common/geometry.h"

#include <cmath>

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

}  // namespace tl
