// Windows restored from a settings file that a hand, a crash or an unplugged monitor has
// damaged: on a desk of two screens (tests/camera/two_screens.json: the primary 1920 x 1080
// at 0,0 and a 1280 x 1024 one to its right, 200 pixels lower), each window must open
// whole on a screen, no larger than it and no smaller than its minimum.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <map>
#include <string>

#include "camera/main_window.h"
#include "help/qt/kx_help_dialog.h"
#include "settings/ini_settings.h"
#include "window_test_support.h"

namespace tl::camera {
namespace {

using window_test::WaitUntil;

std::string Describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

// True when the whole of `frame` lies in the available area of one screen.
bool WhollyOnOneScreen(const QRect& frame) {
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().contains(frame)) {
            return true;
        }
    }
    return false;
}

class WindowPlacementTest : public window_test::WindowTest {
  protected:
    static void WriteSettings(const std::map<QString, QString>& keys) {
        settings::TIniSettings ini;
        ini.SetCompanyName("KestrinSoftware");
        ini.SetProductName("kxcamera");
        for (const auto& [key, value] : keys) {
            ini.writestring(key, value, "Settings");
        }
    }
};

TEST_F(WindowPlacementTest, TheDeskHasTwoScreens) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1920, 1080));
}

TEST_F(WindowPlacementTest, TheCameraWindowFromAStoredPlacementIsWhollyOnAScreen) {
    const struct {
        const char* what;
        std::map<QString, QString> keys;
        QRect expected;  // client bounds
    } cases[] = {
        {"damaged width, left and height: centred on the primary, as wide as it",
         {{"Width", "99999999"}, {"Left", "-2000000000"}, {"Height", "-3"}},
         {0, 243, 1920, 594}},
        {"on the second screen: kept",
         {{"Left", "2000"}, {"Top", "300"}, {"Width", "800"}, {"Height", "800"}},
         {2000, 300, 800, 800}},
        {"on a monitor unplugged since: centred on the primary",
         {{"Left", "5000"}, {"Top", "300"}, {"Width", "800"}, {"Height", "800"}},
         {560, 140, 800, 800}},
        {"title bar above every screen: centred on the primary",
         {{"Left", "100"}, {"Top", "-3000"}, {"Width", "800"}, {"Height", "800"}},
         {560, 140, 800, 800}},
        {"taller than the screen: as high as it",
         {{"Left", "100"}, {"Top", "50"}, {"Width", "1078"}, {"Height", "5000"}},
         {100, 0, 1078, 1080}},
        {"hanging over the primary's right edge: moved in",
         {{"Left", "1800"}, {"Top", "100"}, {"Width", "1000"}, {"Height", "800"}},
         {920, 100, 1000, 800}},
        {"no placement stored: the designed size, centred", {}, {421, 162, 1078, 756}},
    };
    for (const auto& c : cases) {
        QDir(window_test::SettingsFolder()).removeRecursively();
        WriteSettings(c.keys);
        TForm1 form;
        EXPECT_EQ(Describe(form.geometry()), Describe(c.expected)) << c.what;
        EXPECT_TRUE(WhollyOnOneScreen(form.frameGeometry()))
            << c.what << ": " << Describe(form.frameGeometry());
    }
}

TEST_F(WindowPlacementTest, AShownWindowStaysWhereItWasPlaced) {
    WriteSettings({{"Width", "99999999"}, {"Left", "-2000000000"}, {"Height", "-3"}});
    auto form = OpenWindow();
    EXPECT_EQ(Describe(form->geometry()), Describe({0, 243, 1920, 594}));
    EXPECT_TRUE(WhollyOnOneScreen(form->frameGeometry())) << Describe(form->frameGeometry());
    // The controls of the right-hand column are inside the window, on the screen.
    const QRect about(form->aboutbtn->mapToGlobal(QPoint(0, 0)), form->aboutbtn->size());
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(about))
        << Describe(about);
}

TEST_F(WindowPlacementTest, AMaximisedWindowKeepsItsStateAndGetsUsableRestoredBounds) {
    WriteSettings({{"Maximized", "1"},
                   {"Left", "-2000000000"},
                   {"Top", "7"},
                   {"Width", "99999999"},
                   {"Height", "99999999"}});
    TForm1 form;
    EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(Describe(form.normalGeometry()), Describe({0, 0, 1920, 1080}));
}

TEST_F(WindowPlacementTest, TheHelpWindowsRememberedPlaceAndSizeAreMadeUsable) {
    const struct {
        const char* what;
        int left, top, width, height;
        QRect expected;
    } cases[] = {
        {"damaged", -2000000000, 5, 99999999, -3, {0, 340, 1920, 400}},
        // Taller than the screen, the window that is kept on the primary screen's size
        // alone ends with its title bar far above it.
        {"taller than every screen", 100, 100, 700, 5000, {610, 0, 700, 1080}},
        {"usable as it is", 100, 100, 700, 600, {100, 100, 700, 600}},
    };
    for (const auto& c : cases) {
        help::TkxHelpDialog help;
        help.Position = help::TPosition::poDesigned;
        help.SetFormLeft(c.left);
        help.SetFormTop(c.top);
        help.SetFormWidth(c.width);
        help.SetFormHeight(c.height);
        help.Execute();
        ASSERT_TRUE(help.HelpDialog) << c.what;
        const QRect shown = help.HelpDialog->geometry();
        EXPECT_EQ(Describe(shown), Describe(c.expected)) << c.what;
        EXPECT_TRUE(WhollyOnOneScreen(help.HelpDialog->frameGeometry())) << c.what;
        // Closed and opened again, the remembered place is the usable one.
        help.HelpDialog->close();
        ASSERT_TRUE(WaitUntil([&] { return !help.HelpDialog; })) << c.what;
        help.Execute();
        ASSERT_TRUE(help.HelpDialog) << c.what;
        EXPECT_EQ(Describe(help.HelpDialog->geometry()), Describe(c.expected)) << c.what;
        help.HelpDialog->close();
        ASSERT_TRUE(WaitUntil([&] { return !help.HelpDialog; })) << c.what;
    }
}

}  // namespace
}  // namespace tl::camera
