// The help display on the offscreen platform: rendering into a real QTextDocument,
// link clicks and hover through real mouse events, history and margins.
#include "help/qt/help_display.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTimer>

#include <QStyle>

#include "common/qt/gui_helpers.h"
#include "help_test_support.h"
#include "support/temp_dir.h"

namespace tl::help {
namespace {

// A page with a '#' link near the top and its target far below.
std::string LongPage() {
    std::string html = "<p>Start <a href=\"#Far topic\">to the far topic</a> here.</p>";
    // Eighty lines push the target well out of the 300-pixel view, and the forty after it leave
    // enough text below for the heading to reach the top line.
    for (int i = 0; i < 80; ++i) {
        html += "<p>filler line " + std::to_string(i) + "</p>";
    }
    html += "<h2><a name=\"Contents:Far topic\">Far topic</a></h2>";
    for (int i = 0; i < 40; ++i) {
        html += "<p>more " + std::to_string(i) + "</p>";
    }
    return html;
}

// Gives each test a visible display with a status bar of its own. Links meant for the desktop land
// in opened, so no browser or mail program starts, and a test can also prove that nothing was
// sent.
class HelpDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        display.resize(500, 300);
        display.StatusBar = &status;
        display.OnOpen = [this](const QString& target) { opened.push_back(target); };
        display.show();
        QApplication::processEvents();
    }

    // The middle of character `position` in viewport coordinates.
    QPoint PointOf(int position) {
        QTextCursor c(display.document());
        c.setPosition(position);
        const QRect r = display.cursorRect(c);
        // cursorRect marks the gap before the character, so 3 pixels to the right of it lies on
        // the character itself.
        return {r.left() + 3, r.center().y()};
    }
    // The search ignores case and takes the first match. On LongPage "far topic" therefore means
    // the link near the top and not the heading of the same name below.
    int PositionOf(const QString& text) { return display.document()->find(text).selectionStart(); }
    void Send(QEvent::Type type, QPoint at) {
        // A scroll area gets its mouse input through the viewport, so events go there, in viewport
        // coordinates. A move reports no held button, which makes it a hover and not a drag.
        QMouseEvent e(type, at, display.viewport()->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(display.viewport(), &e);
    }
    void Click(QPoint at) {
        Send(QEvent::MouseButtonPress, at);
        Send(QEvent::MouseButtonRelease, at);
    }

    THelpDisplay display;
    QStatusBar status;
    std::vector<QString> opened;
};

TEST_F(HelpDisplayTest, AHashLinkJumpsAndBackAndForwardsRetraceIt) {
    display.InputHTML(LongPage(), true, {});
    display.ScrollToTop();
    const int link = PositionOf("far topic");
    // The click lands on the character at link + 2, which is why the recorded origin is link + 3.
    Click(PointOf(link + 2));
    const int target = display.Contents().at(0).position;
    EXPECT_EQ(display.CaretLine(), display.LineFromPosition(target));
    EXPECT_EQ(display.FirstVisibleLine(), display.LineFromPosition(target));
    EXPECT_GT(display.verticalScrollBar()->value(), 0);
    // The origin (just behind the clicked character) and the target, on top of the 0 of
    // the cleared display.
    ASSERT_EQ(display.History().size(), 3u);
    EXPECT_EQ(display.History()[1], link + 3);
    EXPECT_EQ(display.History()[2], 0);

    // The list is newest first: target, origin, 0. Going back walks towards the 0 and stops there,
    // and going forwards walks the same places the other way.
    display.HistoryGoBack();
    EXPECT_EQ(display.CaretLine(), display.LineFromPosition(link));
    display.HistoryGoBack();
    EXPECT_EQ(display.CaretPosition(), 0);
    EXPECT_EQ(display.verticalScrollBar()->value(), 0);
    display.HistoryGoBack();  // nothing older
    EXPECT_EQ(display.CaretPosition(), 0);
    display.HistoryGoForwards();
    EXPECT_EQ(display.CaretLine(), display.LineFromPosition(link));
    display.HistoryGoForwards();
    EXPECT_EQ(display.CaretLine(), display.LineFromPosition(target));
    // A jump within the page is never handed to the desktop.
    EXPECT_TRUE(opened.empty());
}

TEST_F(HelpDisplayTest, ClicksOutsideLinksAndOnWebLinks) {
    display.InputHTML(
        "<p>plain words <a href=\"www.example.org\">site</a> and "
        "<b><a href=\"#x\">bold link</a></b></p><a name=x></a>",
        true, {});
    Click(PointOf(PositionOf("words") + 1));
    // A jump would have added places; the single 0 comes from clearing the display.
    EXPECT_EQ(display.History(), std::vector<int>{0});
    EXPECT_TRUE(opened.empty());
    Click(PointOf(PositionOf("site") + 1));
    EXPECT_EQ(opened, std::vector<QString>{"http://www.example.org"});
    // Bold as well as underlined: not exactly underlined, so the click does nothing.
    Click(PointOf(PositionOf("bold link") + 1));
    // The target x exists in the page, so it is the link's style alone that stops this jump.
    EXPECT_EQ(display.History(), std::vector<int>{0});
}

TEST_F(HelpDisplayTest, HoverShowsTheTargetAndAContentsLabel) {
    display.InputHTML(
        "<p><a href=\"#Topic\">link</a></p><h2><a name=\"Contents:Topic\">"
        "Topic heading</a></h2>",
        true, {});
    Send(QEvent::MouseMove, PointOf(PositionOf("link") + 1));
    EXPECT_EQ(status.currentMessage(), "#Topic");
    EXPECT_EQ(display.viewport()->cursor().shape(), Qt::PointingHandCursor);
    Send(QEvent::MouseMove, PointOf(PositionOf("heading") + 1));
    // The label appears without its "Contents:" prefix.
    EXPECT_EQ(status.currentMessage(), "Topic");
    // The bottom right corner holds no text, so both the message and the hand cursor from the
    // earlier moves have to go.
    Send(QEvent::MouseMove,
         QPoint(display.viewport()->width() - 5, display.viewport()->height() - 5));
    EXPECT_EQ(status.currentMessage(), "");
    EXPECT_EQ(display.viewport()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(HelpDisplayTest, HistoryKeepsTenPlacesAndNoRepeats) {
    display.Clear();
    for (int p = 1; p <= 10; ++p) {
        // The second call repeats the newest place and must add nothing. If it did, the ten places
        // kept would be 10, 10, 9, 9 and so on down to 6.
        display.AddToHistory(p);
        display.AddToHistory(p);
    }
    const std::vector<int> expected = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(display.History(), expected);  // the 0 of Clear was pushed out
    // The pointer counts from 1, and after an addition it stands at the newest place.
    EXPECT_EQ(display.HistoryPointer(), 1);
}

TEST_F(HelpDisplayTest, MarginsInCentimetres) {
    // 2.54 cm is one inch, so the result must equal the screen's dots per inch.
    EXPECT_EQ(display.CmToPixels(2.54), display.logicalDpiX());
    display.SetLeftMargin(1.0);
    // A negative value must not reach the frame format; the right margin is 1 cm after this call.
    display.SetRightMargin(-1);
    const QTextFrameFormat f = display.document()->rootFrame()->frameFormat();
    EXPECT_EQ(f.leftMargin(), display.CmToPixels(1.0));
    EXPECT_EQ(f.rightMargin(), display.CmToPixels(1.0));
    display.SetRightMargin(0.5);
    display.Clear();  // margins survive clearing
    EXPECT_EQ(display.document()->rootFrame()->frameFormat().rightMargin(),
              display.CmToPixels(0.5));
}

TEST_F(HelpDisplayTest, ShowsJpegPicturesAndPlaceholdersForOthers) {
    tl::testing::TempDir dir;
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(dir / "shot.jpg"), "JPEG"));
    ASSERT_TRUE(picture.save(QString::fromStdString(dir / "shot.png"), "PNG"));
    // Only the width is given, so the height follows from the picture's shape: 40 by 20 at 80 wide
    // becomes 80 by 40. The stored picture has that size as well, not just its format.
    display.InputHTML("<img src=shot.jpg width=80> <img src=shot.png>", true, dir.Path());
    QTextBlock block = display.document()->firstBlock();
    int images = 0;
    // A picture is a fragment of its own with a valid image format, while the placeholder for the
    // PNG is ordinary text and is passed over.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextImageFormat f = it.fragment().charFormat().toImageFormat();
        if (f.isValid()) {
            ++images;
            EXPECT_EQ(f.width(), 80);
            EXPECT_EQ(f.height(), 40);
            const QImage stored = display.document()
                                      ->resource(QTextDocument::ImageResource, f.name())
                                      .value<QImage>();
            EXPECT_EQ(stored.size(), QSize(80, 40));
        }
    }
    EXPECT_EQ(images, 1);
    EXPECT_TRUE(display.toPlainText().contains("[IMAGE: \"shot.png\"]"));
    ASSERT_EQ(display.URLs().size(), 1u);
    EXPECT_EQ(display.URLs()[0].rec.Kind, lkImage);
}

TEST_F(HelpDisplayTest, OnlyWebAndMailAddressesOpenAndAMissingFileSaysSo) {
    tl::testing::TempDir dir;
    dir.Touch("page.html",
              "<p><a href=\"missing.html\">gone</a> <a href=\"https://example.org/a\">web</a> "
              "<a href=\"mailto:me@example.org\">mail</a> <a href=\"ftp://example.org/f\">ftp</a> "
              "<a href=\"HTTP://EXAMPLE.ORG/\">loud</a></p>");
    // Loading from a file gives the page a folder, and the relative link below is looked up there.
    ASSERT_TRUE(display.LoadHTMLFromFile(QString::fromStdString(dir / "page.html"), true));
    const QString folder = QString::fromStdString(dir.Path().string());
    struct Case {
        const char* word;
        const char* opened;  // what goes to the desktop, or nothing
        QString message;     // what the user is told, or nothing
    };
    // The scheme is matched without regard to case, yet the address goes out as written, as the
    // loud link shows.
    const Case cases[] = {
        {"gone", nullptr, "File not found:\n\n" + folder + "/missing.html"},
        {"web", "https://example.org/a", {}},
        {"mail", "mailto:me@example.org", {}},
        {"ftp", nullptr,
         "Only web addresses (http, https) and mail addresses open from the help:\n\n"
         "ftp://example.org/f"},
        {"loud", "HTTP://EXAMPLE.ORG/", {}},
    };
    for (const Case& c : cases) {
        opened.clear();
        QString message;
        // An answer is arranged just for the cases that bring up a box, because the click does not
        // return until that box is closed.
        if (!c.message.isEmpty()) {
            test::AnswerNextBox(QMessageBox::Ok, &message);
        }
        Click(PointOf(PositionOf(c.word) + 1));
        if (c.opened != nullptr) {
            EXPECT_EQ(opened, std::vector<QString>{c.opened}) << c.word;
        } else {
            // The streamed part runs only when the check fails. By then opened has an entry, so
            // front() is never called on an empty list.
            EXPECT_TRUE(opened.empty()) << c.word << " opened " << opened.front().toStdString();
        }
        EXPECT_EQ(message, c.message) << c.word;
        QApplication::processEvents();
    }
}

// The help window may be closed, and the display deleted with it, while the message
// about a clicked link waits for its answer: the click's handler must not touch the
// display afterwards (the address sanitizer build catches it).
TEST(HelpDisplayLinks, TheDisplayMayGoAwayWhileALinksMessageIsShown) {
    tl::testing::TempDir dir;
    dir.Touch("page.html", "<p><a href=\"missing.html\">gone</a></p>");
    // Made on the heap so that the timer below can delete it in the middle of the click.
    auto* display = new THelpDisplay;
    display->resize(500, 300);
    display->show();
    ASSERT_TRUE(display->LoadHTMLFromFile(QString::fromStdString(dir / "page.html"), true));
    QApplication::processEvents();
    QTextCursor c(display->document());
    c.setPosition(display->document()->find("gone").selectionStart() + 1);
    const QRect r = display->cursorRect(c);
    const QPoint at(r.left() + 3, r.center().y());
    // A QPointer turns null when its object is deleted, which lets the end of the test ask about
    // the display without touching it.
    const QPointer<THelpDisplay> watched(display);
    QString message;
    // Runs in the message box's event loop while the click's handler is still waiting further up
    // the stack. The display is deleted before the box is answered, so the handler resumes with
    // its display gone.
    QTimer::singleShot(0, [display, &message] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        message = box->text();
        delete display;
        // The box is used after the delete, so it must not be a child of the display, which would
        // have taken it along.
        box->button(QMessageBox::Ok)->click();
    });
    // The press alone triggers the link, and afterwards there is no viewport left to receive a
    // release.
    QMouseEvent press(QEvent::MouseButtonPress, at, display->viewport()->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(display->viewport(), &press);
    EXPECT_TRUE(message.startsWith("File not found:")) << message.toStdString();
    EXPECT_TRUE(watched.isNull());
}

// The background the viewport paints, read from its pixels away from any text.
QColor PaintedBackground(THelpDisplay& display) {
    // A grab shows what is really painted, so it also catches a background that comes from the
    // style and not from the palette.
    const QImage shot = display.viewport()->grab().toImage();
    return shot.pixelColor(shot.width() - 4, shot.height() - 4);
}

// The colour of the first run of text that contains `text`.
QColor ColourOf(THelpDisplay& display, const QString& text) {
    for (QTextBlock b = display.document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            // A fragment is a run with one format, so the wanted text has to lie wholly within one
            // run to be found.
            if (it.fragment().text().contains(text)) {
                return it.fragment().charFormat().foreground().color();
            }
        }
    }
    ADD_FAILURE() << "no text " << text.toStdString();
    return {};
}

Color ToColor(const QColor& c) {
    return Rgb(c.red(), c.green(), c.blue());
}

TEST_F(HelpDisplayTest, LinksAndRulesReadOnTheBackgroundPainted) {
    // Rendered under the light palette, then the program's dark style arrives (as when the
    // help component sets its colours after the load): links and rules follow it.
    const QPalette lightPalette = QApplication::palette();
    // The rounds below change the style and palette of the whole application. The last round puts
    // these two back, for the later tests as well.
    const QString lightStyle = QApplication::style()->name();
    display.InputHTML("<p>text <a href=\"#x\">linked</a></p><hr><p>after</p><a name=x></a>", true,
                      {});
    QApplication::processEvents();
    struct Look {
        const char* name;
        bool dark;
    };
    // The third round shows that the colours are worked out afresh from the plain blue and black,
    // not from the lightened ones of the dark round.
    for (const Look look : {Look{"light", false}, Look{"dark", true}, Look{"light again", false}}) {
        if (look.dark) {
            ApplyDarkStyle(*qApp);
        } else {
            QApplication::setStyle(lightStyle);
            // The palette is set after the style because a change of style can replace the
            // palette.
            QApplication::setPalette(lightPalette);
        }
        QApplication::processEvents();
        const Color background = ToColor(PaintedBackground(display));
        const QColor link = ColourOf(display, "linked");
        const QColor rule = ColourOf(display, "___");
        // Plain blue would fail this in the dark round: on 0x222222 it has a contrast of only
        // 1.85.
        EXPECT_GE(ContrastRatio(ToColor(link), background), 4.5) << look.name;
        EXPECT_GE(ContrastRatio(ToColor(rule), background), 4.5) << look.name;
        // Still blue: blue well above red and green.
        EXPECT_GT(link.blue(), link.red() + 60) << look.name;
        EXPECT_GT(link.blue(), link.green() + 60) << look.name;
        if (!look.dark) {
            // On a light background the display's blue and black as they always were.
            EXPECT_EQ(link, QColor(0, 0, 255)) << look.name;
            EXPECT_EQ(rule, QColor(0, 0, 0)) << look.name;
        } else {
            // The low byte of a Color is blue. A value under 0x40 confirms that the dark style
            // reached the viewport; otherwise this round would only repeat the light one.
            EXPECT_LT(ToColor(PaintedBackground(display)) & 0xFF, 0x40) << "not dark";
        }
    }
}

TEST(ReadableOn, KeepsColoursThatReadAndLightensOrDarkensThoseThatDoNot) {
    struct Case {
        Color wanted;
        Color background;
    };
    // Both directions are needed. Blue on near-black has to become lighter and yellow on white
    // darker. On 0x808080 even white reaches only about 3.95, so there the way out is darker.
    const Case cases[] = {
        {0x0000FF, 0xFFFFFF}, {0x0000FF, 0x1E1E20}, {0x0000FF, 0x222222}, {0x000000, 0x1E1E20},
        {0x0000FF, 0x808080}, {0x0000FF, 0x000000}, {0xFFFF00, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        const Color got = ReadableOn(c.wanted, c.background);
        EXPECT_GE(ContrastRatio(got, c.background), 4.5)
            << std::hex << c.wanted << " on " << c.background;
        // A colour that already reads well must come back unchanged, as blue on white does.
        if (ContrastRatio(c.wanted, c.background) >= 4.5) {
            EXPECT_EQ(got, c.wanted);
        }
    }
    // The ratio is (lighter + 0.05) / (darker + 0.05), so white on black gives 1.05 / 0.05 = 21,
    // the largest value possible.
    EXPECT_NEAR(ContrastRatio(0x000000, 0xFFFFFF), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(0x0000FF, 0x222222), 1.85, 0.01);
}

TEST_F(HelpDisplayTest, LoadingAMissingFileSaysSo) {
    QString message;
    test::AnswerNextBox(QMessageBox::Ok, &message);
    EXPECT_FALSE(display.LoadHTMLFromFile("/nonexistent/help.html", true));
    EXPECT_EQ(message, "File not found.\n\n/nonexistent/help.html");
}

TEST_F(HelpDisplayTest, AddersAndContentsMarkers) {
    display.Clear();
    display.AddMainHeading("Main", 0xFF0000);
    display.AddSubHeading("Sub");
    display.AddLine("line");
    display.AddContentsMarker("Marked");
    // A label with double quotes is not accepted, so Contents has one entry at the end.
    display.AddContentsMarker("Not \"this\"");
    display.AddText("text");
    // Neither marker leaves anything to see: just one line break stands between "line" and "text".
    EXPECT_EQ(display.toPlainText(), "Main\n\nSub\n\n\nline\ntext");
    QTextCursor c(display.document());
    // charFormat describes the character before the cursor, so position 1 tells about the first
    // letter. The + 1 in the later positions has the same reason.
    c.setPosition(1);
    EXPECT_EQ(c.charFormat().foreground().color(), QColor(Qt::red));
    EXPECT_EQ(c.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_TRUE(c.charFormat().fontWeight() > QFont::Normal);
    c.setPosition(PositionOf("Sub") + 1);
    EXPECT_TRUE(c.charFormat().fontItalic());
    c.setPosition(PositionOf("text") + 1);
    // After a coloured main heading the text colour is the palette's again.
    EXPECT_EQ(c.charFormat().foreground().style(), Qt::NoBrush);
    ASSERT_EQ(display.Contents().size(), 1u);
    EXPECT_EQ(display.Contents()[0].label, "Marked");
}

TEST(StringLiterals, CutsLongTextAtSpacesAndDoublesApostrophes) {
    // The line break turns into one space, and the apostrophe is doubled because it would
    // otherwise end the literal.
    EXPECT_EQ(THelpDisplay::ConvertLongHTMLStringToStringLiterals("it's\r\n<b>"),
              "HTML = \r\n'it''s <b>';\r\n");
    // At 271 characters this is too long for one piece. The cut falls behind the space, which
    // stays with the first piece, giving 151 and 120.
    const QString longText = QString(150, 'a') + " " + QString(120, 'b');
    EXPECT_EQ(THelpDisplay::ConvertLongHTMLStringToStringLiterals(longText),
              "HTML = \r\n'" + QString(150, 'a') + " ' +\r\n'" + QString(120, 'b') + "';\r\n");
    // With no space to cut at, a piece ends after 200 characters: 450 becomes 200, 200 and 50.
    const QString noSpace(450, 'c');
    EXPECT_EQ(THelpDisplay::ConvertLongHTMLStringToStringLiterals(noSpace),
              "HTML = \r\n'" + QString(200, 'c') + "' +\r\n'" + QString(200, 'c') + "' +\r\n'" +
                  QString(50, 'c') + "';\r\n");
}

}  // namespace
}  // namespace tl::help
