#include "common/geometry.h"

#include <gtest/gtest.h>

#include "common/error.h"

namespace tl {
namespace {

struct ScaledCase {
    Rect target;  // left, top, width, height of the drawing area
    int width, height;
    Rect expected;
};

TEST(ScaledDestination, KeepsProportionsAndCentres) {
    const ScaledCase cases[] = {
        // 666.67 rounds to 667; (1000 - 667) / 2 = 166.
        {{0, 0, 1000, 500}, 640, 480, {166, 0, 667, 500}},
        {{10, 20, 400, 600}, 640, 480, {10, 170, 400, 300}},
        {{0, 0, 4, 3}, 4, 3, {0, 0, 4, 3}},
        // Exact halves round to even: 3 * 5 / 2 = 7.5 gives 8, 5 * 5 / 2 = 12.5 gives 12.
        {{0, 0, 100, 3}, 5, 2, {46, 0, 8, 3}},
        {{0, 0, 100, 5}, 5, 2, {44, 0, 12, 5}},
        // Odd free space halves toward zero.
        {{0, 0, 11, 10}, 1, 1, {0, 0, 10, 10}},
        {{0, 0, 891, 716}, 1920, 1080, {0, 107, 891, 501}},
    };
    for (const auto& c : cases) {
        const Rect r =
            ScaledDestination(c.target.left, c.target.top, c.target.left + c.target.width,
                              c.target.top + c.target.height, c.width, c.height);
        EXPECT_EQ(r, c.expected) << c.width << "x" << c.height << " into " << c.target.width << "x"
                                 << c.target.height << " gave " << r.left << "," << r.top << " "
                                 << r.width << "x" << r.height;
    }
}

TEST(ScaledDestination, RefusesSizesOfZeroOrLessWidthFirst) {
    auto message = [](int w, int h) {
        try {
            ScaledDestination(0, 0, 10, 10, w, h);
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message(0, 10), "DrawScaled: width cannot be negative");
    EXPECT_EQ(message(-5, 0), "DrawScaled: width cannot be negative");
    EXPECT_EQ(message(10, 0), "DrawScaled: height cannot be negative");
    EXPECT_EQ(message(10, -1), "DrawScaled: height cannot be negative");
}

TEST(FormPlacement, CentreAndKeepOnScreen) {
    const Size screen{1920, 1080};
    EXPECT_EQ(CenterOnScreen({0, 0, 901, 600}, screen), (Rect{510, 240, 901, 600}));
    EXPECT_EQ(KeepOnScreen({1700, 10, 500, 100}, screen), (Rect{1420, 10, 500, 100}));
    EXPECT_EQ(KeepOnScreen({-20, -30, 500, 100}, screen), (Rect{0, 0, 500, 100}));
    EXPECT_EQ(KeepOnScreen({100, 100, 500, 100}, screen), (Rect{100, 100, 500, 100}));
    // Wider than the screen: the rules run once each, so the left ends negative.
    EXPECT_EQ(KeepOnScreen({100, 0, 2000, 100}, screen), (Rect{-80, 0, 2000, 100}));
    EXPECT_EQ(KeepOnScreen({0, 1000, 100, 200}, screen), (Rect{0, 880, 100, 200}));
}

TEST(FormPlacement, SavedWindowsComeBackWithinReach) {
    const Size screen{1920, 1080};
    // A monitor that was removed: far left comes back to 0.
    EXPECT_EQ(KeepReachableOnScreen({-2000, 100, 800, 600}, screen).left, 0);
    // Far right comes back to the screen width minus the window width.
    EXPECT_EQ(KeepReachableOnScreen({5000, 100, 800, 600}, screen).left, 1120);
    EXPECT_EQ(KeepReachableOnScreen({100, 5000, 800, 600}, screen).top, 480);
    EXPECT_EQ(KeepReachableOnScreen({100, -700, 800, 600}, screen).top, 0);
    // Partly off the screen but still reachable by its last 60 pixels: left alone.
    EXPECT_EQ(KeepReachableOnScreen({-700, 0, 800, 600}, screen), (Rect{-700, 0, 800, 600}));
    EXPECT_EQ(KeepReachableOnScreen({1850, 0, 800, 600}, screen), (Rect{1850, 0, 800, 600}));
}

// A desk of two monitors: the primary 1920 x 1080 with a 40-pixel panel at the bottom,
// and a 1280 x 1024 one to its right, 200 pixels lower.
const std::vector<Rect> kDesk = {{0, 0, 1920, 1040}, {1920, 200, 1280, 1024}};
constexpr Size kMinimum = {600, 740};

struct PlacementCase {
    const char* what;
    Rect stored;
    Margins frame;
    Rect expected;
};

TEST(UsableWindowBounds, SizeLimitedPositionKeptOnlyOnAScreenElseCentred) {
    const Margins none;
    const Margins decorated = {4, 30, 4, 4};
    const PlacementCase cases[] = {
        {"inside the primary screen: unchanged", {100, 50, 1078, 756}, none, {100, 50, 1078, 756}},
        {"on the second screen: unchanged", {2000, 300, 800, 800}, none, {2000, 300, 800, 800}},
        {"damaged left and width: centred, as wide as the screen",
         {-2000000000, 10, 99999999, 756},
         none,
         {0, 142, 1920, 756}},
        {"damaged height: the minimum", {100, 50, 1078, -3}, none, {100, 50, 1078, 740}},
        {"everything damaged at once",
         {2147483647, -2147483647 - 1, 2147483647, -2147483647 - 1},
         none,
         {0, 150, 1920, 740}},
        {"taller than the screen: the available height",
         {100, 0, 1078, 5000},
         none,
         {100, 0, 1078, 1040}},
        {"a monitor unplugged since: centred on the primary",
         {5000, 300, 800, 800},
         none,
         {560, 120, 800, 800}},
        {"title bar above every screen: centred",
         {100, -500, 800, 800},
         none,
         {560, 120, 800, 800}},
        // 120 pixels of its title bar on the primary, none on the second (it is lower
        // there): the window is moved into the primary.
        {"straddling the edge: pulled onto the screen it is grabbed on",
         {1800, 100, 1000, 800},
         none,
         {920, 100, 1000, 800}},
        {"only 59 pixels of title bar: not enough to take it",
         {1861, 10, 800, 800},
         none,
         {560, 120, 800, 800}},
        {"60 pixels of title bar: kept, and moved inside",
         {1860, 10, 800, 800},
         none,
         {1120, 10, 800, 800}},
        // With a known frame the title bar is the frame's top, above the client area.
        {"frame known: the title bar above the client counts",
         {100, 20, 800, 800},
         decorated,
         {100, 30, 800, 800}},
        {"frame known: frame and client fit the screen together",
         {-3000, 0, 5000, 5000},
         decorated,
         {4, 30, 1912, 1006}},
    };
    for (const auto& c : cases) {
        const Rect r = UsableWindowBounds(c.stored, kMinimum, c.frame, kDesk);
        EXPECT_EQ(r, c.expected) << c.what << ": " << r.left << "," << r.top << " " << r.width
                                 << "x" << r.height;
    }
}

TEST(UsableWindowBounds, TheMinimumWinsOnAScreenTooSmallForIt) {
    const std::vector<Rect> small = {{0, 0, 800, 600}};
    // Kept at the screen's top-left corner, so that the title bar and the window's
    // controls there stay reachable.
    EXPECT_EQ(UsableWindowBounds({-139, -78, 1078, 756}, kMinimum, {}, small),
              (Rect{0, 0, 800, 740}));
    EXPECT_EQ(UsableWindowBounds({-139, -78, 1078, 756}, {0, 0}, {}, small),
              (Rect{0, 0, 800, 600}));
}

TEST(UsableWindowBounds, NoScreenLeavesTheBoundsAlone) {
    EXPECT_EQ(UsableWindowBounds({-5, -5, 99999, 3}, kMinimum, {}, {}), (Rect{-5, -5, 99999, 3}));
}

}  // namespace
}  // namespace tl
