// The program's manual as the help window shows it: every picture found, every '#' link
// leading somewhere, the topics a user looks for in the contents list.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <set>

#include <QApplication>
#include <QStyle>

#include "common/qt/gui_helpers.h"
#include "help/qt/help_dialog.h"

namespace tl::help {
namespace {

TEST(Manual, LoadsWholeWithWorkingLinksAndTopics) {
    Thelpdialog dialog;
    ASSERT_TRUE(dialog.AddHTMLFromFile(TL_HELP_MANUAL, true));
    const LinkList& links = dialog.HelpDisplay->URLs();
    std::set<std::string> targets;
    int pictures = 0;
    for (const LinkEntry& e : links) {
        targets.insert(ToUpper(e.text));
        EXPECT_NE(e.rec.Kind, lkImage) << "picture not shown: " << e.text;
    }
    for (QTextBlock b = dialog.HelpDisplay->document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            pictures += it.fragment().charFormat().isImageFormat() ? 1 : 0;
        }
    }
    EXPECT_GE(pictures, 3);
    int hashLinks = 0;
    for (const LinkEntry& e : links) {
        if (!e.text.empty() && e.text[0] == '#') {
            ++hashLinks;
            EXPECT_TRUE(targets.count(ToUpper(e.text.substr(1))) == 1) << "broken link " << e.text;
            EXPECT_GT(e.rec.Len, 0) << e.text;
        }
    }
    EXPECT_GT(hashLinks, 5);
    std::vector<QString> topics;
    for (int i = 0; i < dialog.contentslb->count(); ++i) {
        topics.push_back(dialog.contentslb->item(i)->text());
    }
    for (const char* wanted : {"Getting started", "The picture", "Snapshots", "Recording video",
                               "Motion detection", "Options", "Camera controls", "The viewer",
                               "Keys", "Files and folders", "Troubleshooting"}) {
        EXPECT_NE(std::find(topics.begin(), topics.end(), wanted), topics.end()) << wanted;
    }
    // The style sheet beside it was read: headings take its colour.
    const QTextCursor heading = dialog.HelpDisplay->document()->find("Troubleshooting");
    EXPECT_EQ(heading.charFormat().foreground().color(), QColor(0x4a, 0x9a, 0xd8));
    // No word runs into the next one where the source breaks a line.
    const QString text = dialog.Text();
    for (const char* joined : {"theviewer", "andforwards", "fly,takes"}) {
        EXPECT_FALSE(text.contains(joined)) << joined;
    }
}

// The manual tells users that links are blue: on the program's own dark style they are,
// and every link reads against the background the display paints.
TEST(Manual, LinksAndRulesReadOnTheProgramsDarkStyle) {
    const QPalette lightPalette = QApplication::palette();
    const QString lightStyle = QApplication::style()->name();
    ApplyDarkStyle(*qApp);
    {
        Thelpdialog dialog;
        ASSERT_TRUE(dialog.AddHTMLFromFile(TL_HELP_MANUAL, true));
        dialog.show();
        QApplication::processEvents();
        const QImage shot = dialog.HelpDisplay->viewport()->grab().toImage();
        const QColor painted = shot.pixelColor(shot.width() - 3, shot.height() - 3);
        const Color background = Rgb(painted.red(), painted.green(), painted.blue());
        EXPECT_LT(ContrastRatio(background, 0x000000), 2.0) << "the style is not dark";
        int links = 0;
        for (const LinkEntry& e : dialog.HelpDisplay->URLs()) {
            if (e.rec.Len == 0 || e.rec.Kind == lkContents || e.rec.Kind == lkAnchor) {
                continue;
            }
            QTextCursor c(dialog.HelpDisplay->document());
            c.setPosition(e.rec.Start + 1);
            const QColor link = c.charFormat().foreground().color();
            ++links;
            EXPECT_GE(ContrastRatio(Rgb(link.red(), link.green(), link.blue()), background), 4.5)
                << e.text;
            EXPECT_GT(link.blue(), std::max(link.red(), link.green()) + 60) << e.text;
        }
        EXPECT_GT(links, 5);
    }
    QApplication::setStyle(lightStyle);
    QApplication::setPalette(lightPalette);
}

}  // namespace
}  // namespace tl::help
