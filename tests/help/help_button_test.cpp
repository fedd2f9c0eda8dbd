// The camera window's Help button: it opens the manual from the program's folder in a
// help window with this program's settings, once, and a closed window comes back anew.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "camera/main_window.h"
#include "common/qt/folders.h"
#include "help/qt/kx_help_dialog.h"

namespace tl::help {
namespace {

TEST(HelpButton, OpensTheManualBesideTheProgram) {
    // The manual lies in data/, as it lies beside the installed program.
    SetProgramFolder(TL_DATA_DIR "/tarnlight");
    camera::TForm1 form;
    TkxHelpDialog* help = form.kxHelpDialog1;
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->Title, "Help");
    EXPECT_EQ(help->FormLeft(), 930);
    EXPECT_EQ(help->FormTop(), 420);
    EXPECT_EQ(help->FormWidth(), 700);
    EXPECT_EQ(help->FormHeight(), 600);
    EXPECT_EQ(help->Font().family(), "Calibri");
    EXPECT_EQ(help->Font().pixelSize(), 20);
    EXPECT_EQ(help->FontSize, 12);
    EXPECT_EQ(help->Position, TPosition::poScreenCenter);
    EXPECT_EQ(help->SizeGrip, TSizeGrip::sgStatusBar);
    EXPECT_TRUE(help->AllowCopy());
    EXPECT_FALSE(help->ShowModal);

    QPushButton* helpbtn = form.findChild<QPushButton*>("helpbtn");
    ASSERT_NE(helpbtn, nullptr);
    helpbtn->click();
    ASSERT_TRUE(help->HelpDialog);
    Thelpdialog* window = help->HelpDialog;
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Help");
    EXPECT_TRUE(window->HTMLFileName().endsWith("/data/Tarnlight help.html"));
    EXPECT_GE(window->contentslb->count(), 10);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    // It belongs to the camera window: closing that one ends the program even while the
    // help is open.
    EXPECT_EQ(window->parentWidget(), &form);
    EXPECT_TRUE(window->isWindow());
    // Centred, whatever FormLeft and FormTop say.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_LE(std::abs(window->frameGeometry().center().x() - screen.center().x()), 2);

    helpbtn->click();  // brings the same window forward
    EXPECT_EQ(help->HelpDialog, window);

    QTest::keyClick(window->HelpDisplay, Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(help->HelpDialog);
    helpbtn->click();
    ASSERT_TRUE(help->HelpDialog);
    EXPECT_GE(help->HelpDialog->contentslb->count(), 10);
}

}  // namespace
}  // namespace tl::help
