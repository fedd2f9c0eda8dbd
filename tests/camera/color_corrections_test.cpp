/*
 * Drives the colour dialog on its own and reads the result from its public settings fields. A
 * value set in a spin edit or on a track ends up in both controls and in the setting behind them,
 * and raises the flag that asks for that correction. Cancel and the close button go back to the
 * values held when the window was activated, so a test must activate the window before it changes
 * what it wants undone. Saving and loading are left to callbacks, which the tests fill in with
 * lambdas.
 */
#include "camera/color_corrections_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

namespace tl::camera {
namespace {

// Sends the event directly, so it is handled before this returns, whatever the window system does.
void Activate(QWidget& w) {
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&w, &activate);
}

TEST(ColorCorrections, StartNeutralWithEveryCorrectionRequestedOnce) {
    int reinit = 0;
    Tcolorcorrectionsform form;
    EXPECT_EQ(form.brightnessSetting, 0);
    EXPECT_EQ(form.redSetting, 128);
    EXPECT_EQ(form.lumsetting, 0);
    EXPECT_TRUE(form.dobrightcont && form.dorgb && form.dohsl);
    form.MotionDetectorNeedsInit = [&] { ++reinit; };
    // The flag starts out set, so it is cleared first; otherwise the check below would pass
    // without any change.
    form.dorgb = false;
    form.greenspin->setValue(140);  // spin -> track -> settings
    EXPECT_EQ(form.greentrack->value(), 140);
    EXPECT_EQ(form.greenSetting, 140);
    EXPECT_TRUE(form.dorgb);
    EXPECT_EQ(reinit, 1);
    form.greentrack->setValue(150);  // track -> spin
    EXPECT_EQ(form.greenspin->value(), 150);
    // Back to neutral still asks for one more corrected frame.
    form.dorgb = false;
    form.greentrack->setValue(128);
    EXPECT_TRUE(form.dorgb);
}

TEST(ColorCorrections, CancelAndCloseReturnToTheValuesAtActivation) {
    Tcolorcorrectionsform form;
    form.huetrack->setValue(20);
    form.show();
    Activate(form);
    form.huetrack->setValue(90);
    form.brightspin->setValue(-50);
    form.cancelbtn->click();
    EXPECT_EQ(form.huesetting, 20);
    EXPECT_EQ(form.brightnessSetting, 0);
    EXPECT_EQ(form.huespin->value(), 20);

    form.show();
    Activate(form);
    form.redtrack->setValue(10);
    form.close();  // the window's own close button
    EXPECT_EQ(form.redSetting, 128);

    form.show();
    Activate(form);
    // The defaults are only another change: hue goes to 0, and Cancel still brings back the 20
    // held at activation.
    form.defaultsbtn->click();
    EXPECT_EQ(form.huesetting, 0);
    form.cancelbtn->click();
    EXPECT_EQ(form.huesetting, 20);

    form.show();
    Activate(form);
    form.satspin->setValue(33);
    form.okbtn->click();
    EXPECT_EQ(form.satsetting, 33);
    EXPECT_FALSE(form.isVisible());
}

TEST(ColorCorrections, TypingInASpinEditIsNotOverwrittenByItsTrack) {
    Tcolorcorrectionsform form;
    form.show();
    QApplication::setActiveWindow(&form);
    form.contspin->setFocus();
    if (!form.contspin->hasFocus()) {
        GTEST_SKIP() << "the platform gives no keyboard focus";
    }
    form.contspin->setValue(12);
    form.conttrack->setValue(40);  // dragged while the spin edit has the focus
    EXPECT_EQ(form.contrastSetting, 40);
    EXPECT_EQ(form.contspin->value(), 12);
}

TEST(ColorCorrections, SaveAndLoadGoThroughTheMainWindow) {
    Tcolorcorrectionsform form;
    int saved = 0;
    form.SaveColorSettings = [&] { ++saved; };
    form.LoadColorSettings = [&] {
        form.redSetting = 7;
        form.redtrack->setValue(7);
    };
    form.savebtn->click();
    EXPECT_EQ(saved, 1);
    // Only red is loaded, yet all three corrections must be asked for again.
    form.dorgb = form.dohsl = form.dobrightcont = false;
    form.loadbtn->click();
    EXPECT_EQ(form.redSetting, 7);
    EXPECT_TRUE(form.dorgb && form.dohsl && form.dobrightcont);
}

}  // namespace
}  // namespace tl::camera
