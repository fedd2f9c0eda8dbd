// The camera window and its "Camera controls" beside it on a small desktop: a 1920 x 1080
// laptop at 150 % is a 1280 x 720 desktop, and a panel takes 30 pixels of it
// (tests/camera/small_screen.json). Both windows fit, side by side, every control of
// either within reach; the picture area is what gets smaller.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <string>

#include "camera/camera_controls_dialog.h"
#include "camera/color_corrections_dialog.h"
#include "camera/main_window.h"
#include "window_test_support.h"

namespace tl::camera {
namespace {

std::string Describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

QRect OnScreen(const QWidget* w) {
    return {w->mapToGlobal(QPoint(0, 0)), w->size()};
}

class SmallScreenTest : public window_test::WindowTest {};

TEST_F(SmallScreenTest, BothWindowsFitBesideEachOtherWithEveryControlReachable) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area.height(), 690);
    auto form = OpenWindow();
    EXPECT_TRUE(area.contains(form->frameGeometry())) << Describe(form->frameGeometry());

    // The right-hand column: every control on the screen, none over another, all above the
    // status bar.
    const QWidget* column[] = {form->camerascb,   form->resolutionscb,  form->settingsbtn,
                               form->grayscalecb, form->mirrorcb,       form->sharpencb,
                               form->zoomtrack,   form->motiondetectcb, form->highlightcb,
                               form->snapshotbtn, form->multicb,        form->copybtn,
                               form->recordbtn,   form->folderbtn,      form->videosbtn,
                               form->Optionsbtn,  form->helpbtn,        form->aboutbtn};
    const int statusTop = form->sb->mapToGlobal(QPoint(0, 0)).y();
    for (std::size_t i = 0; i < std::size(column); ++i) {
        const QRect r = OnScreen(column[i]);
        SCOPED_TRACE(column[i]->objectName().toStdString() + " at " + Describe(r));
        EXPECT_TRUE(area.contains(r));
        EXPECT_LE(r.bottom(), statusTop);
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_FALSE(r.intersects(OnScreen(column[j])))
                << column[j]->objectName().toStdString();
        }
    }

    form->ShowCameraControls();
    TCameraControlsDialog* dialog = form->cameraControlsDialog;
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(area.contains(dialog->frameGeometry())) << Describe(dialog->frameGeometry());
    EXPECT_TRUE(area.contains(form->frameGeometry())) << Describe(form->frameGeometry());
    EXPECT_FALSE(dialog->frameGeometry().intersects(OnScreen(form->VideoPaintBox)))
        << Describe(dialog->frameGeometry()) << " over the picture "
        << Describe(OnScreen(form->VideoPaintBox));
    for (const QWidget* w :
         {static_cast<QWidget*>(dialog->defaultsbtn), static_cast<QWidget*>(dialog->closebtn),
          static_cast<QWidget*>(form->aboutbtn)}) {
        EXPECT_TRUE(area.contains(OnScreen(w))) << w->objectName().toStdString();
    }
    EXPECT_GE(form->VideoPaintBox->width(), 300);
}

// "Color corrections" opens beside the window's right edge a third of the way down, as
// it always has; on a small desktop (or a large one at 200 %) that put its last sliders and
// its buttons below the screen. It stays inside the desktop's free area, whole.
TEST_F(SmallScreenTest, TheColorCorrectionsFitTheScreenWithTheirButtons) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    auto form = OpenWindow();
    Tcolorcorrectionsform colors;
    form->SetColorCorrections(&colors);
    const QRect windowBefore = form->frameGeometry();
    form->settingsbtn->click();
    ASSERT_TRUE(colors.isVisible());
    EXPECT_TRUE(area.contains(colors.frameGeometry())) << Describe(colors.frameGeometry());
    for (const QWidget* w :
         {static_cast<QWidget*>(colors.okbtn), static_cast<QWidget*>(colors.cancelbtn),
          static_cast<QWidget*>(colors.lumtrack)}) {
        EXPECT_TRUE(area.contains(OnScreen(w)))
            << w->objectName().toStdString() << " at " << Describe(OnScreen(w));
    }
    EXPECT_EQ(form->frameGeometry(), windowBefore) << "the window moved";
}

}  // namespace
}  // namespace tl::camera
