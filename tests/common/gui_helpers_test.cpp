/*
 * Drives the Qt helpers for message boxes, folders, waiting, running programs, number formatting,
 * form placement and scaled drawing against a live application and its event loop. A call that
 * opens a message box returns only once the box is closed, so those tests queue a zero-delay timer
 * first, make the blocking call second and check what the timer recorded last. The waiting tests
 * pass in their own clock, which makes the length of a wait depend on readings or handler runs and
 * not on the machine's speed.
 */
#include "common/qt/gui_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "common/error.h"
#include "common/qt/folders.h"
#include "support/temp_dir.h"

namespace tl {
namespace {

// Closes the next message box with `button` once the event loop runs, and tells what
// it showed.
struct BoxWatcher {
    // These hold what the box showed only once seen is true; until then they are just initial
    // values.
    QString title, text, informative;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool seen = false;

    // Call this before the call that opens the box, which would otherwise block with nothing
    // queued to close it. The timer keeps a pointer to this watcher, so the watcher must live
    // until the timer has run.
    void CloseNextWith(QMessageBox::StandardButton button) {
        QTimer::singleShot(0, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A failed ASSERT leaves only this lambda, not the test, so seen stays false and the
            // test body has to check it for itself.
            ASSERT_NE(box, nullptr);
            seen = true;
            title = box->windowTitle();
            text = box->text();
            informative = box->informativeText();
            buttons = box->standardButtons();
            icon = box->icon();
            // Everything is copied before this, as the box may be gone once its event loop ends.
            // The button's value becomes the box's result, as if it had been clicked.
            box->done(button);
        });
    }
};

TEST(MessageBoxes, ShowMessageBoxHasOneOkButtonAndTheApplicationTitle) {
    SetApplicationTitle("Tarnlight");
    BoxWatcher w;
    w.CloseNextWith(QMessageBox::Ok);
    ShowMessageBox("Could not save file", "/tmp/x.png");
    ASSERT_TRUE(w.seen);
    EXPECT_EQ(w.title, "Tarnlight");
    EXPECT_EQ(w.text, "Could not save file");
    EXPECT_EQ(w.informative, "/tmp/x.png");
    EXPECT_EQ(w.buttons, QMessageBox::Ok);
    // NoIcon is also the watcher's initial value, so this check means something only because seen
    // was asserted above.
    EXPECT_EQ(w.icon, QMessageBox::NoIcon);

    // A fresh watcher keeps the first box's strings from passing for this one's. Its text starts
    // empty, so finding "Done" also proves that the box was seen.
    BoxWatcher plain;
    plain.CloseNextWith(QMessageBox::Ok);
    ShowMessageBox("Done");
    EXPECT_EQ(plain.text, "Done");
    EXPECT_EQ(plain.informative, "");
}

TEST(MessageBoxes, ALongDetailLineIsShownWhole) {
    // The hint shown when there is no camera: wrapped at Qt's usual width it broke the
    // command at its hyphen.
    const QString detail = QStringLiteral(
        "Application will terminate. To try the program without a camera, start it as: "
        "tarnlight --simulated-camera");
    // The two start values differ, so the final comparison fails if the lambda returns early
    // without measuring.
    int shownHeight = 0;
    int unwrappedHeight = -1;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Qt gives its informative label this internal object name; no public accessor returns the
        // label.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(label, nullptr);
        shownHeight = label->height();
        // At 100000 pixels nothing needs to wrap, so this is the height of the unbroken text. A
        // label wrapped to two lines would be taller.
        unwrappedHeight = label->heightForWidth(100000);
        box->done(QMessageBox::Ok);
    });
    ShowMessageBox("No video device found.", detail);
    EXPECT_EQ(shownHeight, unwrappedHeight);
}

TEST(MessageBoxes, AskYesNoIsTrueOnlyForYes) {
    BoxWatcher yes;
    yes.CloseNextWith(QMessageBox::Yes);
    EXPECT_TRUE(AskYesNo("Search from the beginning?"));
    // The title is a fixed one here, not the application title that ShowMessageBox uses.
    EXPECT_EQ(yes.title, "Verify");
    EXPECT_EQ(yes.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(yes.icon, QMessageBox::Question);

    BoxWatcher no;
    no.CloseNextWith(QMessageBox::No);
    EXPECT_FALSE(AskYesNo("Search from the beginning?", "detail"));
    EXPECT_EQ(no.informative, "detail");
}

TEST(OpenFolder, TheDetailNamesTheFolderAndWhy) {
    testing::TempDir dir;
    dir.Touch("a file");
    const QString file = QString::fromStdString(dir / "a file");
    const QString missing = QString::fromStdString(dir / "gone");
    const struct {
        QString folder;
        QString detail;
    } cases[] = {
        {"", "No folder is set: the desktop names none for it."},
        {missing, missing + "\nThe folder does not exist."},
        {"/no/such/folder/anywhere", "/no/such/folder/anywhere\nThe folder does not exist."},
        {file, file + "\nThis is a file, not a folder."},
    };
    for (const auto& c : cases) {
        BoxWatcher w;
        w.CloseNextWith(QMessageBox::Ok);
        OpenFolder(nullptr, c.folder);
        ASSERT_TRUE(w.seen) << c.folder.toStdString();
        EXPECT_EQ(w.text, "Cannot open folder");
        EXPECT_EQ(w.informative, c.detail);
        // The same text comes back without a box, so a caller can test a folder beforehand; an
        // empty result means no problem was found.
        EXPECT_EQ(FolderProblem(c.folder), c.detail);
    }
    EXPECT_EQ(FolderProblem(QString::fromStdString(dir.Path().string())), "");
}

TEST(OpenFolder, AFolderNoFileManagerCanShowSaysSo) {
    // The offscreen platform has no desktop services: an existing folder cannot be shown.
    testing::TempDir dir;
    const QString folder = QString::fromStdString(dir.Path().string());
    BoxWatcher w;
    w.CloseNextWith(QMessageBox::Ok);
    OpenFolder(nullptr, folder);
    ASSERT_TRUE(w.seen);
    EXPECT_EQ(w.text, "Cannot open folder");
    EXPECT_TRUE(w.informative.startsWith(folder + "\n")) << w.informative.toStdString();
    EXPECT_TRUE(w.informative.contains("No file manager")) << w.informative.toStdString();
}

TEST(WaitWithMessages, ZeroStillDispatchesPendingEventsOnce) {
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    // The clock stands still, so only a wait of zero can end here: 500 - 500 already meets it. The
    // timer's flag then shows that events were dispatched anyway.
    std::uint32_t now = 500;
    WaitWithMessages(0, [&] { return now; });
    EXPECT_TRUE(ran);
}

TEST(WaitWithMessages, LastsAsLongAsAskedAcrossTheTickWrap) {
    // A fake clock that starts 30 ms before the 32-bit wrap and advances 7 ms a read.
    for (std::uint32_t wait : {1u, 50u, 100u}) {
        std::uint32_t now = 0xFFFFFFFFu - 29u;
        const std::uint32_t start = now;
        std::uint32_t lastRead = now;
        WaitWithMessages(wait, [&] {
            // Keeps the value handed out, not the advanced one, so that after the wait it is the
            // last time the helper saw.
            lastRead = now;
            now += 7;
            return lastRead;
        });
        // Unsigned subtraction stays right across the wrap. For a wait of 50 the readings lie 0,
        // 7, ... 49, 56 ms after the start; the last one is 26 as a number, and 26 - start gives
        // 56.
        const std::uint32_t waited = lastRead - start;
        EXPECT_GE(waited, wait);
        EXPECT_LT(waited, wait + 7);  // returned at the first reading past the time
    }
}

TEST(WaitWithMessages, HandlersRunInsideTheWait) {
    // The wait's clock moves on only as a timer's handler runs, so the wait ends only by
    // running it, however busy the machine (or, should it never run, after some 20 s of
    // readings).
    int fired = 0;
    int readings = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
    timer.start(0);
    // The clock reads the count of handler runs, so it reaches 3 only after three of them. Past
    // 20000 readings it jumps to 1000, which ends the wait and lets the check below fail instead
    // of hanging.
    WaitWithMessages(3,
                     [&] { return static_cast<std::uint32_t>(++readings > 20000 ? 1000 : fired); });
    EXPECT_GE(fired, 3);
}

TEST(RunAndWait, RunsAProgramWithArgumentsAndNoShell) {
    testing::TempDir dir;
    // The spaces and the semicolon would split this name into several words and commands if a
    // shell ever parsed it.
    const std::string target = dir / "made by touch; rm -rf x";
    bool timerRan = false;
    // Due at 20 ms, well inside the program's 200 ms sleep, so it has run by the return only if
    // the wait dispatches events.
    QTimer::singleShot(20, [&] { timerRan = true; });
    const QString error =
        RunAndWait("sh", {"-c", "sleep 0.2; touch \"$0\"", QString::fromStdString(target)});
    EXPECT_EQ(error, "");
    EXPECT_TRUE(std::filesystem::exists(target));  // the argument arrived as one word
    EXPECT_TRUE(timerRan);                         // events were dispatched while waiting
}

TEST(RunAndWait, MissingProgramReturnsTheSystemsMessage) {
    const QString error = RunAndWait("/no/such/program", {});
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(error.contains("No such file", Qt::CaseInsensitive)) << error.toStdString();
}

TEST(FormatThousands, UsesTheLocaleSeparators) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    // The second argument is the largest number of decimals, not a fixed one: zero with 2 gives
    // "0", not "0.00".
    EXPECT_EQ(FormatThousands(0, 2, english), "0");
    EXPECT_EQ(FormatThousands(1234567, 0, english), "1,234,567");
    EXPECT_EQ(FormatThousands(1234567, 0, german), "1.234.567");
    EXPECT_EQ(FormatThousands(1234.5678, 2, german), "1.234,57");
    EXPECT_EQ(FormatThousands(999, 0, english), "999");
    EXPECT_EQ(FormatThousands(-1234, 0, english), "-1,234");
    // Halves go to the even neighbour.
    EXPECT_EQ(FormatThousands(2.5, 0, english), "2");
    // Both halves are needed: rounding up would give 3 and 4, cutting off 2 and 3.
    EXPECT_EQ(FormatThousands(3.5, 0, english), "4");
}

TEST(FormPlacement, WidgetsAreMovedOnThePrimaryScreen) {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    QWidget form;
    // The odd width shows that each half is cut off separately: on a 1920-pixel screen 960 - 150 =
    // 810, while (1920 - 301) / 2 would give 809.
    form.resize(301, 200);
    CenterFormOnScreen(&form);
    EXPECT_EQ(form.x(), screen.width() / 2 - 150);
    EXPECT_EQ(form.y(), screen.height() / 2 - 100);
    // Sticks out 201 pixels on the right and 5 at the top, so both axes are corrected in one call.
    form.move(screen.width() - 100, -5);
    KeepFormOnScreen(&form);
    EXPECT_EQ(form.x(), screen.width() - 301);
    EXPECT_EQ(form.y(), 0);
    CenterFormOnScreen(nullptr);  // nothing to do, no crash
}

TEST(DrawScaled, PaintsOnlyTheDestination) {
    QImage canvasImage(100, 50, QImage::Format_RGB32);
    canvasImage.fill(Qt::blue);
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    {
        QPainter painter(&canvasImage);
        // The height limits the scale: 50 / 4 = 12.5 against 100 / 4 = 25, so the picture becomes
        // 50 wide with (100 - 50) / 2 = 25 free on each side.
        DrawScaled(&painter, QRect(0, 0, 100, 50), &picture, 4, 4);
    }
    // 50 x 50 in the middle: columns 25 to 74.
    EXPECT_EQ(canvasImage.pixel(24, 25), QColor(Qt::blue).rgb());
    EXPECT_EQ(canvasImage.pixel(25, 25), QColor(Qt::red).rgb());
    EXPECT_EQ(canvasImage.pixel(74, 49), QColor(Qt::red).rgb());
    EXPECT_EQ(canvasImage.pixel(75, 0), QColor(Qt::blue).rgb());
}

TEST(DrawScaled, ChecksArgumentsBeforeLookingAtThePicture) {
    QImage canvasImage(10, 10, QImage::Format_RGB32);
    canvasImage.fill(Qt::blue);
    QPainter painter(&canvasImage);
    auto message = [&](QPainter* p, int w, int h) {
        try {
            DrawScaled(p, QRect(0, 0, 10, 10), nullptr, w, h);
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // Canvas and sizes are all bad here, and the canvas is reported first. The picture is null in
    // every call, yet a bad size still throws.
    EXPECT_EQ(message(nullptr, 0, 0), "DrawScaled: no canvas");
    EXPECT_EQ(message(&painter, 0, 5), "DrawScaled: width cannot be negative");
    EXPECT_EQ(message(&painter, 5, 0), "DrawScaled: height cannot be negative");
    EXPECT_EQ(message(&painter, 5, 5), "no error");  // no picture: nothing drawn
    painter.end();
    EXPECT_EQ(canvasImage.pixel(5, 5), QColor(Qt::blue).rgb());
}

TEST(Folders, ReportTheDesktopsFolders) {
    const std::string temp = TempFolder();
    // Must stop the test when it fails, since back() on an empty string is undefined.
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '/');
    EXPECT_FALSE(AppDataFolder().empty());
    // Unlike the temporary and program folders, this one has no trailing slash, so a caller must
    // add one before a file name.
    EXPECT_NE(AppDataFolder().back(), '/');
    EXPECT_FALSE(UserPicturesFolder().empty());
    EXPECT_FALSE(UserVideosFolder().empty());
    // Takes the path of the program itself; the last component is dropped and the slash kept. The
    // value outlasts this test, as ProgramFolder reads it without an argument.
    SetProgramFolder("/opt/tarnlight/bin/tarnlight");
    EXPECT_EQ(ProgramFolder(), "/opt/tarnlight/bin/");
}

}  // namespace
}  // namespace tl
