// The help window and the help component on the offscreen platform.
#include "help/qt/help_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>

#include "help/qt/kx_help_dialog.h"
#include "help_test_support.h"
#include "support/temp_dir.h"

namespace tl::help {
namespace {

using test::AnswerNextBox;

// "word" occurs exactly twice, under One and under Three, and the search test counts on that. The
// filler makes the text taller than the window, so that there is something to scroll. The order of
// the headings gives list rows 0, 1 and 2.
const char* const kTopics =
    "<h2><a name=\"Contents:One\">One</a></h2><p>first word here</p>"
    "<h2><a name=\"Contents:Two\">Two</a></h2><p>filler</p><p>filler</p><p>filler</p>"
    "<p>filler</p><p>filler</p><p>filler</p><p>filler</p><p>filler</p><p>filler</p>"
    "<h2><a name=\"Contents:Three\">Three</a></h2><p>second word there</p>"
    "<p>more</p><p>more</p><p>more</p><p>more</p><p>more</p><p>more</p><p>more</p>"
    "<p>more</p><p>more</p><p>more</p><p>more</p><p>more</p><p>more</p><p>more</p>"
    "<p>more</p><p>more</p><p>more</p><p>more</p><p>more</p><p>more</p><p>more</p>";

class HelpDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The window is shown before it is filled so that the text is laid out at its real size.
        // The events are then processed so that pending layout work is done before a test reads
        // positions.
        dialog.show();
        dialog.AddHTML(kTopics, true);
        QApplication::processEvents();
    }
    QString Selected() const { return dialog.HelpDisplay->textCursor().selectedText(); }
    // One call is one search step, run through the find dialog's callback without a click. If the
    // step opens a message box, the call does not return until the box is answered, so the answer
    // has to be arranged before it.
    void Find(const QString& text) {
        dialog.HelpFindDialog->SetFindText(text);
        dialog.HelpFindDialog->OnFind();
    }

    Thelpdialog dialog;
};

TEST_F(HelpDialogTest, SearchFindsEachMatchThenOffersToStartAgain) {
    dialog.StartSearch();
    Find("word");
    const int first = dialog.HelpDisplay->textCursor().selectionStart();
    EXPECT_EQ(Selected(), "word");
    Find("word");
    EXPECT_EQ(Selected(), "word");
    EXPECT_GT(dialog.HelpDisplay->textCursor().selectionStart(), first);
    EXPECT_EQ(dialog.numfindfound, 2);
    QString question;
    // Both matches are used up, so the third step asks. Yes takes the search back to the first
    // match and the count restarts at 1.
    AnswerNextBox(QMessageBox::Yes, &question);
    Find("word");
    EXPECT_EQ(question, "Item not found. Start again at the beginning?");
    EXPECT_EQ(dialog.HelpDisplay->textCursor().selectionStart(), first);
    EXPECT_EQ(dialog.numfindfound, 1);
    // No: the dialog closes and the caret goes back to where the search began.
    Find("word");
    // The step just before this one found the second match again, so the next one runs out and
    // brings up the question a second time.
    AnswerNextBox(QMessageBox::No);
    Find("word");
    EXPECT_FALSE(dialog.HelpFindDialog->isVisible());
    EXPECT_EQ(dialog.HelpDisplay->CaretPosition(), dialog.startingpos);
}

TEST_F(HelpDialogTest, SearchForAMissingWordSaysSoAtOnce) {
    dialog.StartSearch();
    QString message;
    // Nothing has matched since the search began, so there is no offer to start again, just a
    // message that quotes the word.
    AnswerNextBox(QMessageBox::Ok, &message);
    Find("absent");
    EXPECT_EQ(message, "Could not find \"absent\"");
}

TEST_F(HelpDialogTest, ContentsListFollowsTheDocumentAndJumps) {
    ASSERT_EQ(dialog.contentslb->count(), 3);
    EXPECT_EQ(dialog.contentslb->item(2)->text(), "Three");
    EXPECT_TRUE(dialog.contentslb->isVisible());
    // In Qt right() is x + width - 1, so the + 1 gives the first pixel beyond the list, and 15 is
    // the gap before the text.
    EXPECT_EQ(dialog.HelpDisplay->x(), dialog.contentslb->geometry().right() + 1 + 15);

    QListWidgetItem* three = dialog.contentslb->item(2);
    // An item view receives its mouse events on the viewport, and visualItemRect is in viewport
    // coordinates too.
    QTest::mouseClick(dialog.contentslb->viewport(), Qt::LeftButton, {},
                      dialog.contentslb->visualItemRect(three).center());
    const int position = dialog.HelpDisplay->Contents()[2].position;
    EXPECT_EQ(dialog.HelpDisplay->FirstVisibleLine(),
              dialog.HelpDisplay->LineFromPosition(position));
    // History holds the newest place first, and a jump from the list is recorded in it.
    EXPECT_EQ(dialog.HelpDisplay->History().front(), position);

    // Labels are compared without outer spaces and without regard to case, so "  two " finds Two
    // in row 1.
    EXPECT_TRUE(dialog.JumpToContentItem("  two "));
    EXPECT_EQ(dialog.contentslb->currentRow(), 1);
    EXPECT_FALSE(dialog.JumpToContentItem("Four"));

    // The wheel over the list moves its highlight, not the text.
    const int scrolled = dialog.HelpDisplay->verticalScrollBar()->value();
    // A delta of -120 is one wheel notch downwards. It moves the highlight from row 1, where the
    // jump above left it, to row 2.
    QWheelEvent wheel(QPointF(5, 5), dialog.contentslb->mapToGlobal(QPoint(5, 5)), {}, {0, -120},
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(dialog.contentslb->viewport(), &wheel);
    EXPECT_EQ(dialog.contentslb->currentRow(), 2);
    EXPECT_EQ(dialog.HelpDisplay->verticalScrollBar()->value(), scrolled);

    // Without contents anchors the list goes and the text fills the width less 16 pixels
    // on each side.
    dialog.AddHTML("<p>no topics</p>", true);
    EXPECT_FALSE(dialog.contentslb->isVisible());
    EXPECT_EQ(dialog.HelpDisplay->x(), 16);
    EXPECT_EQ(dialog.HelpDisplay->width(), dialog.width() - 32);
}

TEST_F(HelpDialogTest, CopyTakesTheLinesInView) {
    // Three goes to the top of the view, which leaves One above it. The copy can then be told
    // apart from a copy of the whole document.
    dialog.HelpDisplay->PositionLine(
        dialog.HelpDisplay->LineFromPosition(dialog.HelpDisplay->Contents()[2].position), true, 0);
    QApplication::clipboard()->clear();
    dialog.copybtn->click();
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains("second word there"));
    EXPECT_FALSE(copied.contains("first word here"));
    EXPECT_TRUE(copied.endsWith("\r\n"));
}

TEST_F(HelpDialogTest, WithoutCopyingCtrlCEmptiesTheClipboard) {
    dialog.SetAllowCopy(false);
    EXPECT_FALSE(dialog.copybtn->isVisible());
    // With a known text in place, an empty clipboard afterwards proves that the key press cleared
    // it and did not just fail to copy.
    QApplication::clipboard()->setText("before");
    QString message;
    AnswerNextBox(QMessageBox::Ok, &message);
    QTest::keyClick(dialog.HelpDisplay, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(message, "Sorry, copying text not enabled.");
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
}

// The "?" button's box carries the project's version, as the programs' about boxes do.
TEST_F(HelpDialogTest, AboutBoxShowsTheProjectsVersion) {
    QString text;
    QString version;
    // The click below does not return while the box is open. The timer fires inside the box's own
    // event loop, reads the texts and closes the box, which lets the click finish.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        version = box->informativeText();
        box->accept();
    });
    dialog.aboutbtn->click();
    EXPECT_EQ(text, "<b>Tarnlight help viewer</b>");
    // The "v" and the macro are joined as adjacent literals, so TL_PROJECT_VERSION has to be
    // defined as a quoted string.
    EXPECT_EQ(version, "v" TL_PROJECT_VERSION);
}

TEST_F(HelpDialogTest, DarkModeColours) {
    dialog.SetDarkMode(true);
    EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor(0x22, 0x22, 0x22));
    EXPECT_EQ(dialog.HelpDisplay->palette().color(QPalette::Base), QColor(0x22, 0x22, 0x22));
    EXPECT_EQ(dialog.HelpDisplay->palette().color(QPalette::Text), QColor(Qt::gray));
    EXPECT_EQ(dialog.contentslb->palette().color(QPalette::Text), QColor(Qt::white));
    // Leaving dark mode must bring back the application's own base colour, not a fixed white.
    dialog.SetDarkMode(false);
    EXPECT_EQ(dialog.HelpDisplay->palette().color(QPalette::Base),
              QApplication::palette().color(QPalette::Base));
}

TEST_F(HelpDialogTest, KeysScrollAndEscCloses) {
    QScrollBar* bar = dialog.HelpDisplay->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // The key goes to the contents list and yet scrolls the text, so the keys work whichever of
    // the two has the focus.
    QTest::keyClick(dialog.contentslb, Qt::Key_End, Qt::ControlModifier);
    EXPECT_GT(bar->value(), 0);
    QTest::keyClick(dialog.HelpDisplay, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(dialog.HelpDisplay, Qt::Key_PageDown);
    // One page down from 0 gives exactly pageStep, and Up then takes one singleStep off it.
    EXPECT_EQ(bar->value(), bar->pageStep());
    QTest::keyClick(dialog.HelpDisplay, Qt::Key_Up);
    EXPECT_EQ(bar->value(), bar->pageStep() - bar->singleStep());
    QTest::keyClick(dialog.HelpDisplay, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}

// ---- the component ----

class HelpComponentTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // Windows released on close are destroyed by the event loop.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    TkxHelpDialog help;
};

TEST_F(HelpComponentTest, ExecuteShowsOnceThenBringsForward) {
    help.SetHTML(kTopics);
    EXPECT_TRUE(help.Execute());
    ASSERT_TRUE(help.HelpDialog);
    EXPECT_TRUE(help.Visible());
    EXPECT_EQ(help.HelpDialog->windowTitle(), "Help");
    EXPECT_EQ(help.HelpDialog->contentslb->count(), 3);
    Thelpdialog* first = help.HelpDialog;
    // False means that no new window was shown; the pointer check after it confirms that the open
    // one was kept.
    EXPECT_FALSE(help.Execute());
    EXPECT_EQ(help.HelpDialog, first);
    // No answer is arranged here, so a blank topic has to be turned down without a message box,
    // which would block the test.
    EXPECT_FALSE(help.ShowHelpTopic("   "));
}

TEST_F(HelpComponentTest, AnUnknownTopicIsReportedAndTheWindowStillShows) {
    help.AddHTML(kTopics, true);  // makes the window, hidden
    ASSERT_TRUE(help.HelpDialog);
    EXPECT_FALSE(help.Visible());
    QString message;
    AnswerNextBox(QMessageBox::Ok, &message);
    // True says that the window was shown, not that the topic was found.
    EXPECT_TRUE(help.Execute("Nowhere"));
    EXPECT_EQ(message, "Topic not found");
    EXPECT_TRUE(help.Visible());
    EXPECT_TRUE(help.HelpDialog->Text().contains("first word"));
}

TEST_F(HelpComponentTest, ClosingRemembersThePlaceAndTheNextExecuteMakesANewWindow) {
    // FormLeft and FormTop count only with this setting; a centred window ignores them.
    help.Position = TPosition::poDesigned;
    help.SetFormLeft(40);
    help.SetFormTop(30);
    help.SetHTML(kTopics);
    help.Execute();
    // Stands in for the user moving and resizing the window. Closing must write 60, 640 and 520
    // back into the component, in place of the values it was opened with.
    help.HelpDialog->setGeometry(60, 50, 640, 520);
    help.HelpDialog->close();
    // close() only posts the deletion, and a test has no running event loop to carry it out.
    // Without this call the window would still exist at the checks below.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(help.HelpDialog);
    EXPECT_FALSE(HelpWindowExists);
    EXPECT_TRUE(help.DialogDestroyedFlag());
    EXPECT_EQ(help.FormWidth(), 640);
    EXPECT_EQ(help.FormHeight(), 520);
    EXPECT_EQ(help.FormLeft(), 60);
    help.Execute();
    ASSERT_TRUE(help.HelpDialog);
    EXPECT_EQ(help.HelpDialog->size(), QSize(640, 520));
}

TEST_F(HelpComponentTest, FontChangesReachAnOpenWindow) {
    help.SetHTML(kTopics);
    help.Execute();
    QFont font("Tahoma");
    font.setPointSize(17);
    help.SetFont(font);
    EXPECT_EQ(help.HelpDialog->HelpDisplay->font().pointSize(), 17);
}

// A help file with a rule, three topics, enough text to scroll and links all through, so
// that its load lets events through many times.
std::string LinkedManual() {
    std::string html = "<h2><a name=\"Contents:One\">One</a></h2><hr>";
    // Each round writes 60 linked lines and then the next heading, so Two follows 60 links and
    // Three follows 120.
    for (int topic = 0; topic < 2; ++topic) {
        for (int i = 0; i < 60; ++i) {
            html += "<p>line " + std::to_string(i) + " <a href=\"#One\">back to one</a></p>";
        }
        html += topic == 0 ? "<h2><a name=\"Contents:Two\">Two</a></h2>"
                           : "<h2><a name=\"Contents:Three\">Three</a></h2>";
    }
    // The unlinked tail gives the view enough text below Three to bring that heading up to the top
    // line.
    for (int i = 0; i < 60; ++i) {
        html += "<p>tail " + std::to_string(i) + "</p>";
    }
    return html + "<p>the very end</p>";
}

TEST_F(HelpComponentTest, ACloseAndASecondExecuteDuringTheLoadWaitForIt) {
    tl::testing::TempDir dir;
    dir.Touch("help.html", LinkedManual());
    help.SetHTMLFileName(QString::fromStdString(dir / "help.html"));
    // Fired from inside the load, where the renderer lets events through at a link: a
    // second Help click, then Esc, then the window's close box.
    bool duringLoad = false;
    // Starts as true so that the false expected later can only come from the nested Execute.
    bool secondAnswer = true;
    bool secondMadeNoWindow = false;
    // The timer is set before Execute and fires while that call is still loading. The nested
    // Execute must return false without making a window, and both closing requests must be put
    // off, or the load would go on in a deleted window.
    QTimer::singleShot(0, [&] {
        Thelpdialog* dialog = help.HelpDialog;
        ASSERT_NE(dialog, nullptr);
        duringLoad = dialog->HelpDisplay->Loading();
        secondAnswer = help.Execute();
        secondMadeNoWindow = help.HelpDialog == dialog;
        QTest::keyClick(dialog->HelpDisplay, Qt::Key_Escape);
        dialog->close();
    });
    EXPECT_TRUE(help.Execute());
    EXPECT_TRUE(duringLoad);
    EXPECT_FALSE(secondAnswer);
    EXPECT_TRUE(secondMadeNoWindow);
    // The load ran to its end and the window was shown; the close comes after.
    ASSERT_TRUE(help.HelpDialog);
    EXPECT_TRUE(help.HelpDialog->Text().contains("the very end"));
    EXPECT_EQ(help.HelpDialog->contentslb->count(), 3);
    // The first call carries out the close that was put off, and the second one the deletion which
    // that close posts. They have to run in this order.
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(help.HelpDialog);
    EXPECT_FALSE(HelpWindowExists);
    // And the next Help click makes a whole new window.
    EXPECT_TRUE(help.Execute());
    ASSERT_TRUE(help.HelpDialog);
    EXPECT_TRUE(help.HelpDialog->Text().contains("the very end"));
}

TEST_F(HelpComponentTest, TheLoadHasTheWindowsSizeAndATopicKeepsItsJump) {
    tl::testing::TempDir dir;
    dir.Touch("help.html", LinkedManual());
    help.SetHTMLFileName(QString::fromStdString(dir / "help.html"));
    ASSERT_TRUE(help.Execute("Three"));
    QApplication::processEvents();
    THelpDisplay* display = help.HelpDialog->HelpDisplay;
    // The rule spans 60 % of the text's width as the window shows it, not of the small
    // size a control has before its first show.
    const QTextCursor rule = display->document()->find("_");
    ASSERT_FALSE(rule.isNull());
    // The rule is a paragraph of underscores, so the length of its text is the number drawn.
    const int underscores = rule.block().text().size();
    const int underscoreWidth = QFontMetrics(QApplication::font()).horizontalAdvance('_');
    // The margins are kept in centimetres and have to become pixels before they can be taken off
    // the viewport's width.
    const int textWidth = display->viewport()->width() -
                          display->CmToPixels(display->LeftMargin() + display->RightMargin());
    // With a text width of 600 and an underscore 10 wide, 600 / 10 + 1 is 61, and 60 % of that is
    // 36.6, so 35 to 38 underscores pass.
    EXPECT_NEAR(underscores, (textWidth / underscoreWidth + 1) * 0.6, 2.0);
    // Guards the check above: with a very narrow text the right and the wrong count would lie too
    // close together to tell apart.
    EXPECT_GT(textWidth, 300);
    // The topic is at the top of the view after the show.
    const int three = display->Contents().at(2).position;
    EXPECT_GT(display->verticalScrollBar()->value(), 0);
    EXPECT_EQ(display->FirstVisibleLine(), display->LineFromPosition(three));
    EXPECT_EQ(help.HelpDialog->contentslb->currentRow(), 2);
}

}  // namespace
}  // namespace tl::help
