// The viewer window driven as a user would, on the offscreen platform, with stream files
// of real JPEG frames made by the tests. Each frame is a flat colour of its own, so the
// picture on show and the saved screenshots tell which frame they are.
#include "viewer/viewer_window.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/jpeg_codec.h"
#include "common/qt/gui_helpers.h"
#include "common/qt/qimage_adapter.h"
#include "support/jpeg_header.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tl::viewer {
namespace {

// The flat colour of frame k (from 1), blue-green-red.
QColor FrameColour(int k) {
    return QColor((k * 53) % 200 + 40, (k * 97) % 200 + 40, (k * 29) % 200 + 40);
}

// A stream of `frames` JPEG frames of 64 x 48, optionally followed by an unfinished one.
std::string MakeStream(const tl::testing::TempDir& dir, const std::string& name, int frames,
                       bool unfinishedTail = false) {
    const std::string path = dir / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    Bitmap picture(64, 48, PixelFormat::Bgr24);
    for (int k = 1; k <= frames; ++k) {
        const QColor c = FrameColour(k);
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                picture.ScanLine(y)[x * 3 + 0] = static_cast<std::uint8_t>(c.blue());
                picture.ScanLine(y)[x * 3 + 1] = static_cast<std::uint8_t>(c.green());
                picture.ScanLine(y)[x * 3 + 2] = static_cast<std::uint8_t>(c.red());
            }
        }
        const std::vector<std::uint8_t> jpeg = EncodeJpeg(picture.View(), 90);
        out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<long>(jpeg.size()));
        if (unfinishedTail && k == frames) {
            out.write(reinterpret_cast<const char*>(jpeg.data()),
                      static_cast<long>(jpeg.size() / 2));
        }
    }
    return path;
}

using tl::testing::WaitUntil;

void Settle(int ms) {
    WaitUntil([] { return false; }, ms);
}

// Answers every message box that opens while it lives, keeping its texts.
class MessageBoxes {
  public:
    MessageBoxes() {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr) {
                texts.push_back((box->text() + "|" + box->informativeText()).toStdString());
                box->accept();
            }
        });
        poll_.start(5);
    }
    std::vector<std::string> texts;

  private:
    QTimer poll_;
};

std::string Status(const TForm1& form) {
    return form.sb->currentMessage().toStdString();
}

std::string FrameLine(int frame, const std::string& total) {
    return " Frame: " + std::to_string(frame) + " of " + total;
}

// Chooses an entry of the speed list as a user does: opens the list, moves to the entry
// with the arrow keys and takes it with Enter.
void SelectSpeed(TForm1& form, const QString& item) {
    QComboBox* list = form.speedcb;
    const int wanted = list->findText(item);
    ASSERT_GE(wanted, 0) << item.toStdString();
    list->showPopup();
    QAbstractItemView* view = list->view();
    ASSERT_TRUE(WaitUntil([&] { return view->isVisible(); }));
    const int from = view->currentIndex().row();
    for (int i = from; i < wanted; ++i) {
        QTest::keyClick(view, Qt::Key_Down);
    }
    for (int i = from; i > wanted; --i) {
        QTest::keyClick(view, Qt::Key_Up);
    }
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return !view->isVisible(); }));
    ASSERT_EQ(list->currentText(), item);
}

// The colour in the middle of the picture area as it is painted now.
QColor ShownColour(TForm1& form) {
    const QImage shot = form.image->grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

bool Near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
}

class ViewerWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The program's own style: its slider handle is a small square in the middle of
        // the bar, unlike the platform default's full-height one.
        ApplyDarkStyle(*qApp);
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // The start-up timer looks for a command-line file once the event loop runs.
        ASSERT_TRUE(WaitUntil([&] { return !form->Timer1.isActive(); }));
    }
    void TearDown() override {
        if (form) {
            form->close();
            form.reset();
        }
        QApplication::processEvents();
    }

    // Opens a file and waits until its first frame is on show.
    void Open(const std::string& path, int frames) {
        form->OpenMjpegFile(path);
        ASSERT_EQ(form->FramesInFile, frames);
    }

    // Stops playback and waits until the loop is gone.
    void StopAndSettle() {
        if (form->playing) {
            form->stopbtn->click();
        }
        ASSERT_TRUE(WaitUntil([&] { return !form->playing; }));
    }

    tl::testing::TempDir dir;
    std::unique_ptr<TForm1> form;
};

// ---- The window as designed -----------------------------------------------------------------

TEST_F(ViewerWindowTest, ControlsCaptionsAndToolTips) {
    struct Expect {
        QPushButton* button;
        const char* caption;
        const char* hint;
    };
    for (const Expect& e :
         std::vector<Expect>{{form->openbtn, "&Open", "Open an MJPEG video file"},
                             {form->copybtn, "&Copy", "Copy image to clipboard"},
                             {form->screenshotbtn, "&Screenshot", "Save a screenshot (Ctrl-S)"},
                             {form->folderbtn, "&Images folder", "Open saved screenshots folder"},
                             {form->aboutbtn, "?", "About this program"},
                             {form->stepbackbtn, "<", "Step backwards one frame"},
                             {form->playbtn, ">", "Play"},
                             {form->stopbtn, "||", "Stop"},
                             {form->stepbtn, ">", "Step forwards one frame"}}) {
        EXPECT_EQ(e.button->text().toStdString(), e.caption);
        EXPECT_EQ(e.button->toolTip().toStdString(), e.hint);
    }
    EXPECT_EQ(form->windowTitle().toStdString(), "MJPEG Viewer");
    EXPECT_EQ(form->size(), QSize(1070, 778));
    EXPECT_EQ(form->minimumSize(), QSize(800, 400));
    EXPECT_EQ(form->Label1->text().toStdString(), "Speed:");
    EXPECT_EQ(form->saveastypecb->toolTip().toStdString(), "Save as type");
    QStringList types;
    for (int i = 0; i < form->saveastypecb->count(); ++i) {
        types << form->saveastypecb->itemText(i);
    }
    EXPECT_EQ(types, QStringList({"PNG", "JPG", "BMP"}));
    EXPECT_EQ(form->saveastypecb->currentText().toStdString(), "PNG");
    EXPECT_EQ(form->speedcb->currentText().toStdString(), "25 fps");
    EXPECT_EQ(form->speed, 25);
    EXPECT_EQ(form->SeekBar->geometry(), QRect(24, 670, 1033, 45));

    // Anchors: the seek bar stretches, the bottom row follows the bottom edge, the about
    // button the right edge, the picture area fills the rest.
    form->resize(1270, 878);
    EXPECT_EQ(form->SeekBar->geometry(), QRect(24, 770, 1233, 45));
    EXPECT_EQ(form->openbtn->y(), form->height() - 778 + 724);
    EXPECT_EQ(form->aboutbtn->geometry().right(), form->width() - 25);
    EXPECT_EQ(form->image->width(), 1270);
    EXPECT_LT(form->image->geometry().bottom(), form->SeekBar->y());
}

// At every allowed size no control lies over another, each lies inside the window, and a
// click on the middle of each control reaches that control (at the narrowest widths the
// transport buttons once lay over "Speed:" and the speed list).
TEST_F(ViewerWindowTest, NoControlOverlapsAnotherAtAnyAllowedSize) {
    const std::vector<std::pair<const char*, QWidget*>> controls = {
        {"image", form->image},
        {"SeekBar", form->SeekBar},
        {"openbtn", form->openbtn},
        {"copybtn", form->copybtn},
        {"screenshotbtn", form->screenshotbtn},
        {"saveastypecb", form->saveastypecb},
        {"folderbtn", form->folderbtn},
        {"Label1", form->Label1},
        {"speedcb", form->speedcb},
        {"stepbackbtn", form->stepbackbtn},
        {"playbtn", form->playbtn},
        {"stopbtn", form->stopbtn},
        {"stepbtn", form->stepbtn},
        {"aboutbtn", form->aboutbtn},
        {"sb", form->sb}};
    for (const QSize size :
         {QSize(800, 400), QSize(800, 778), QSize(850, 500), QSize(900, 600), QSize(963, 778),
          QSize(972, 778), QSize(973, 778), QSize(1070, 778), QSize(1920, 1080)}) {
        form->resize(size);
        ASSERT_EQ(form->size(), size);
        const std::string at = std::to_string(size.width()) + " x " + std::to_string(size.height());
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const auto& [name, widget] = controls[i];
            const QRect r = widget->geometry();
            EXPECT_FALSE(r.isEmpty()) << name << " at " << at;
            EXPECT_TRUE(form->rect().contains(r)) << name << " at " << at;
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                EXPECT_FALSE(r.intersects(controls[j].second->geometry()))
                    << name << " and " << controls[j].first << " at " << at;
            }
            QWidget* hit = form->childAt(r.center());
            EXPECT_TRUE(hit == widget || widget->isAncestorOf(hit)) << name << " at " << at;
        }
    }
}

struct SpeedCase {
    const char* item;
    int speed;
    int pause;  // milliseconds after each frame
};

// Every entry of the list, chosen in the list itself, gives its rate and the pause after
// each frame: round(1000 / rate), none at "Unlimited".
TEST_F(ViewerWindowTest, SpeedListGivesTheRateAndThePause) {
    Open(MakeStream(dir, "speeds.mjpeg", 30), 30);
    StopAndSettle();
    for (const SpeedCase& c : std::vector<SpeedCase>{{"1 fps", 1, 1000},
                                                     {"5 fps", 5, 200},
                                                     {"10 fps", 10, 100},
                                                     {"15 fps", 15, 67},
                                                     {"20 fps", 20, 50},
                                                     {"25 fps", 25, 40},
                                                     {"30 fps", 30, 33},
                                                     {"40 fps", 40, 25},
                                                     {"50 fps", 50, 20},
                                                     {"60 fps", 60, 17},
                                                     {"Unlimited", 100, 0}}) {
        SelectSpeed(*form, c.item);
        EXPECT_EQ(form->speed, c.speed) << c.item;
        // One step: the frame is shown, then its pause runs.
        form->stepbtn->click();
        ASSERT_TRUE(form->playing) << c.item;
        EXPECT_EQ(form->PauseInterval(), c.pause) << c.item;
        ASSERT_TRUE(WaitUntil([&] { return !form->playing; }, 3000)) << c.item;
    }
}

// ---- Opening and playing --------------------------------------------------------------------

TEST(ViewerStart, CommandLineFilePlaysFromFrameOne) {
    tl::testing::TempDir dir;
    const std::string path = MakeStream(dir, "clip.mjpeg", 300);
    TForm1 form({QString::fromStdString(path)});
    form.show();
    SelectSpeed(form, "1 fps");
    ASSERT_TRUE(WaitUntil([&] { return form.playing; }));
    EXPECT_EQ(Status(form), FrameLine(1, "300"));
    EXPECT_EQ(form.CurrentFrame, 1);
    EXPECT_EQ(form.SeekBar->minimum(), 1);
    EXPECT_EQ(form.SeekBar->maximum(), 300);
    EXPECT_EQ(form.SeekBar->pageStep(), 30);
    EXPECT_TRUE(Near(ShownColour(form), FrameColour(1)));
    form.close();
}

TEST(ViewerStart, MissingCommandLineFileIsReported) {
    tl::testing::TempDir dir;
    MessageBoxes boxes;
    const QString missing = QString::fromStdString(dir / "gone.mjpeg");
    TForm1 form({missing});
    form.show();
    Settle(50);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "File not found|" + missing.toStdString());
    EXPECT_TRUE(form.currentfile.empty());
    EXPECT_FALSE(form.playing);
}

TEST_F(ViewerWindowTest, TotalIsGroupedAndTheFrameNumberIsNot) {
    Open(MakeStream(dir, "long.mjpeg", 1234), 1234);
    StopAndSettle();
    form->SeekBar->setValue(999);
    form->stepbtn->click();
    EXPECT_EQ(Status(*form), FrameLine(1000, "1,234"));
    EXPECT_TRUE(Near(ShownColour(*form), FrameColour(1000)));
}

TEST_F(ViewerWindowTest, PlayingToTheEndGoesOnWithFrameOneAndTheThumbFollows) {
    SelectSpeed(*form, "Unlimited");
    std::vector<std::pair<std::string, int>> seen;  // status line and thumb at each frame
    QObject::connect(form->sb, &QStatusBar::messageChanged, [&](const QString& text) {
        seen.emplace_back(text.toStdString(), form->SeekBar->value());
    });
    Open(MakeStream(dir, "five.mjpeg", 5), 5);
    ASSERT_TRUE(WaitUntil([&] { return seen.size() >= 12; }));
    StopAndSettle();
    for (std::size_t i = 0; i < 12; ++i) {
        const int frame = static_cast<int>(i % 5) + 1;
        EXPECT_EQ(seen[i].first, FrameLine(frame, "5")) << i;
        // The thumb moves after a frame's pause: while a frame is shown it still stands on
        // the one before (at the very start on the bar's minimum).
        if (i > 0) {
            EXPECT_EQ(seen[i].second, frame == 1 ? 5 : frame - 1) << i;
        }
    }
}

TEST_F(ViewerWindowTest, UnfinishedLastFrameEndsPlayback) {
    SelectSpeed(*form, "Unlimited");
    std::vector<std::string> seen;
    QObject::connect(form->sb, &QStatusBar::messageChanged,
                     [&](const QString& text) { seen.push_back(text.toStdString()); });
    Open(MakeStream(dir, "cut.mjpeg", 3, true), 3);
    ASSERT_TRUE(WaitUntil([&] { return !form->playing; }));
    EXPECT_EQ(seen,
              (std::vector<std::string>{FrameLine(1, "3"), FrameLine(2, "3"), FrameLine(3, "3")}));
    EXPECT_EQ(form->CurrentFrame, 3);
    EXPECT_EQ(form->SeekBar->value(), 3);
}

TEST_F(ViewerWindowTest, StopLeavesTheThumbOnTheFrameOnShowAndPlayGoesOnFromIt) {
    // At 10 fps the frame's pause ends inside the stop's wait of 150 ms; the thumb must
    // not move on with it.
    SelectSpeed(*form, "10 fps");
    Open(MakeStream(dir, "ten.mjpeg", 10), 10);
    ASSERT_TRUE(WaitUntil([&] { return Status(*form) == FrameLine(3, "10"); }));
    form->stopbtn->click();
    EXPECT_EQ(form->SeekBar->value(), 3);
    ASSERT_TRUE(WaitUntil([&] { return !form->playing; }));
    EXPECT_EQ(Status(*form), FrameLine(3, "10"));
    EXPECT_TRUE(Near(ShownColour(*form), FrameColour(3)));

    form->playbtn->click();
    EXPECT_EQ(Status(*form), FrameLine(3, "10"));
    EXPECT_TRUE(form->playing);
    ASSERT_TRUE(WaitUntil([&] { return Status(*form) == FrameLine(4, "10"); }));
    StopAndSettle();

    // Stop with nothing playing moves the thumb one ahead; Play starts there and goes on.
    const int thumb = form->SeekBar->value();
    form->stopbtn->click();
    EXPECT_EQ(form->SeekBar->value(), thumb + 1);
    form->playbtn->click();
    EXPECT_EQ(Status(*form), FrameLine(thumb + 1, "10"));
    EXPECT_TRUE(WaitUntil([&] { return Status(*form) == FrameLine(thumb + 2, "10"); }));
}

struct StepCase {
    const char* name;
    int thumb;
    bool forwards;
    int shown;
};

TEST_F(ViewerWindowTest, StepsShowOneFrameAndStopAtTheEnds) {
    Open(MakeStream(dir, "ten.mjpeg", 10), 10);
    StopAndSettle();
    SelectSpeed(*form, "60 fps");
    for (const StepCase& c : std::vector<StepCase>{{"forwards", 4, true, 5},
                                                   {"backwards", 4, false, 3},
                                                   {"forwards on the last", 10, true, 10},
                                                   {"backwards on the first", 1, false, 1}}) {
        SCOPED_TRACE(c.name);
        form->SeekBar->setValue(c.thumb);
        (c.forwards ? form->stepbtn : form->stepbackbtn)->click();
        EXPECT_EQ(Status(*form), FrameLine(c.shown, "10"));
        ASSERT_TRUE(WaitUntil([&] { return !form->playing; }));
        EXPECT_EQ(form->SeekBar->value(), c.shown);
        EXPECT_TRUE(Near(ShownColour(*form), FrameColour(c.shown)));
    }
}

TEST_F(ViewerWindowTest, StepDuringPlaybackStopsOnTheFrameAtTheThumb) {
    // At 30 fps every pause ends within the step's wait of 150 ms, so the loop is gone
    // when the deferred seek comes.
    SelectSpeed(*form, "30 fps");
    Open(MakeStream(dir, "hundred.mjpeg", 100), 100);
    ASSERT_TRUE(WaitUntil([&] { return form->SeekBar->value() >= 3; }));
    form->stepbtn->click();
    EXPECT_FALSE(form->playing);
    const int thumb = form->SeekBar->value();
    ASSERT_TRUE(WaitUntil([&] { return !form->playing && !form->tracktimer.isActive(); }));
    EXPECT_EQ(Status(*form), FrameLine(thumb, "100"));
    EXPECT_EQ(form->SeekBar->value(), thumb);
    Settle(200);
    EXPECT_EQ(Status(*form), FrameLine(thumb, "100"));
}

struct KeyCase {
    const char* name;
    int frames;
    int thumbBefore;
    Qt::Key key;
    int shown;
};

TEST_F(ViewerWindowTest, KeysMoveTheThumbAndShowThatFrame) {
    const std::string thirty = MakeStream(dir, "thirty.mjpeg", 30);
    const std::string seven = MakeStream(dir, "seven.mjpeg", 7);
    SelectSpeed(*form, "60 fps");
    for (const KeyCase& c :
         std::vector<KeyCase>{{"End", 30, 5, Qt::Key_End, 30},
                              {"Home", 30, 20, Qt::Key_Home, 1},
                              {"PageDown", 30, 1, Qt::Key_PageDown, 4},
                              {"PageDownNearEnd", 30, 28, Qt::Key_PageDown, 30},
                              {"PageUp", 30, 10, Qt::Key_PageUp, 7},
                              {"PageUpNearStart", 30, 2, Qt::Key_PageUp, 1},
                              {"PageDownPageSizeZero", 7, 4, Qt::Key_PageDown, 4},
                              {"PageUpPageSizeZero", 7, 4, Qt::Key_PageUp, 4}}) {
        SCOPED_TRACE(c.name);
        Open(c.frames == 30 ? thirty : seven, c.frames);
        StopAndSettle();
        form->SeekBar->setValue(c.thumbBefore);
        // Keys are the window's even when a control has the focus.
        form->stopbtn->setFocus();
        QTest::keyClick(form->stopbtn, c.key);
        EXPECT_EQ(Status(*form), FrameLine(c.shown, std::to_string(c.frames)));
        ASSERT_TRUE(WaitUntil([&] { return !form->playing; }));
        EXPECT_EQ(form->SeekBar->value(), c.shown);
    }
}

TEST_F(ViewerWindowTest, SpaceStopsAndPlays) {
    SelectSpeed(*form, "5 fps");
    Open(MakeStream(dir, "ten.mjpeg", 10), 10);
    QTest::keyClick(form.get(), Qt::Key_Space);
    ASSERT_TRUE(WaitUntil([&] { return !form->playing; }));
    QTest::keyClick(form.get(), Qt::Key_Space);
    EXPECT_TRUE(form->playing);
    StopAndSettle();
}

TEST_F(ViewerWindowTest, ReleasingTheThumbAtTheFarEndShowsFrameOne) {
    Open(MakeStream(dir, "ten.mjpeg", 10), 10);
    StopAndSettle();
    form->SeekBar->setValue(5);
    form->stepbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return !form->playing; }));
    ASSERT_EQ(Status(*form), FrameLine(6, "10"));
    form->SeekBar->setValue(10);
    const QPoint thumb = form->SeekBar->ThumbRect().center();
    QTest::mousePress(form->SeekBar, Qt::LeftButton, Qt::NoModifier, thumb);
    QTest::mouseRelease(form->SeekBar, Qt::LeftButton, Qt::NoModifier, thumb);
    ASSERT_TRUE(WaitUntil([&] { return Status(*form) == FrameLine(1, "10"); }));
    ASSERT_TRUE(WaitUntil([&] { return !form->playing; }));
}

// The thumb is 55 pixels long across a bar of 45: a click anywhere in the bar's height
// counts, on the thumb's row and on the bar's top and bottom rows alike.
TEST_F(ViewerWindowTest, ClickOnTheChannelJumpsToThatPoint) {
    Open(MakeStream(dir, "hundred.mjpeg", 100), 100);
    StopAndSettle();
    const QRect channel = form->SeekBar->ChannelRect();
    EXPECT_EQ(form->SeekBar->ThumbRect().top(), 0);
    EXPECT_EQ(form->SeekBar->ThumbRect().bottom(), form->SeekBar->height() - 1);
    for (const int y : {form->SeekBar->ThumbRect().center().y(), 0, form->SeekBar->height() - 1}) {
        SCOPED_TRACE("row " + std::to_string(y));
        form->SeekBar->setValue(1);
        // The right end of the channel: the last position; then the middle.
        QTest::mouseClick(form->SeekBar, Qt::LeftButton, Qt::NoModifier,
                          QPoint(channel.right() - 1, y));
        EXPECT_EQ(form->SeekBar->value(), 100);
        ASSERT_TRUE(WaitUntil([&] { return !form->playing && !form->tracktimer.isActive(); }));
        QTest::mouseClick(form->SeekBar, Qt::LeftButton, Qt::NoModifier,
                          QPoint(channel.center().x(), y));
        EXPECT_NEAR(form->SeekBar->value(), 50, 2);
        const int thumb = form->SeekBar->value();
        ASSERT_TRUE(WaitUntil([&] { return Status(*form) == FrameLine(thumb, "100"); }));
        ASSERT_TRUE(WaitUntil([&] { return !form->playing && !form->tracktimer.isActive(); }));
    }
}

// A press on the thumb at the bar's top edge, above the style's thin handle, drags it.
TEST_F(ViewerWindowTest, ThumbDragsFromTheBarsTopEdge) {
    Open(MakeStream(dir, "hundred.mjpeg", 100), 100);
    StopAndSettle();
    form->SeekBar->setValue(1);
    const QPoint press(form->SeekBar->ThumbRect().center().x(), 0);
    const QPoint end(form->SeekBar->ChannelRect().right(), 0);
    TMyTrackBar* bar = form->SeekBar;
    QMouseEvent down(QEvent::MouseButtonPress, press, bar->mapToGlobal(press), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &down);
    EXPECT_EQ(bar->value(), 1);
    EXPECT_TRUE(bar->isSliderDown());
    QMouseEvent move(QEvent::MouseMove, end, bar->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QMouseEvent up(QEvent::MouseButtonRelease, end, bar->mapToGlobal(end), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &up);
    EXPECT_EQ(bar->value(), 100);
    ASSERT_TRUE(WaitUntil([&] { return !form->playing && !form->tracktimer.isActive(); }));
}

// With more than about two million frames the click's product passes 2^31. It wraps as a
// 32-bit product does (and is computed so that the wrap is defined); below that it is
// exact.
TEST_F(ViewerWindowTest, ClickProductOfAHugeFrameCountWrapsAt32Bits) {
    TMyTrackBar* bar = form->SeekBar;
    const QRect thumb = bar->ThumbRect();
    const QRect channel = bar->ChannelRect();
    const int left = channel.left() + thumb.width() / 2;
    const int right = channel.left() + channel.width() - thumb.width() / 2;
    const int x = right - 2;
    for (const int maximum : {1'000'000, 2'000'000, 40'000'000, 2'000'000'000}) {
        SCOPED_TRACE("maximum " + std::to_string(maximum));
        bar->setRange(1, maximum);
        bar->setValue(1);
        form->TrackBarMouseDown(Qt::LeftButton, Qt::NoModifier, x, thumb.center().y());
        const std::int64_t exact = static_cast<std::int64_t>(x - left) * maximum;
        // Two's complement: the low 32 bits, read as signed.
        std::int64_t wrapped = exact % (std::int64_t{1} << 32);
        if (wrapped >= (std::int64_t{1} << 31)) {
            wrapped -= std::int64_t{1} << 32;
        }
        const double position = std::nearbyint(static_cast<double>(wrapped) / (right - left));
        const int expected = static_cast<int>(std::clamp<double>(position, 1, maximum));
        EXPECT_EQ(bar->value(), expected);
        if (exact < (std::int64_t{1} << 31)) {
            EXPECT_NEAR(bar->value(), maximum, maximum / 100 + 1);
        }
    }
}

struct BadFrame {
    const char* name;
    std::vector<std::uint8_t> bytes;  // a fourth frame after three good ones
};

class BadFrameTest : public ViewerWindowTest, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(BadFrameTest, FrameThatCannotBeDecodedEndsPlaybackWithThePreviousFrameOnShow) {
    const std::string good = MakeStream(dir, "good.mjpeg", 3);
    const std::string path = dir / "broken.mjpeg";
    {
        std::ifstream in(good, std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
        const std::vector<std::uint8_t>& bad = GetParam().bytes;
        out.write(reinterpret_cast<const char*>(bad.data()), static_cast<long>(bad.size()));
    }
    SelectSpeed(*form, "Unlimited");
    std::vector<std::string> seen;
    QObject::connect(form->sb, &QStatusBar::messageChanged,
                     [&](const QString& text) { seen.push_back(text.toStdString()); });
    Open(path, 4);
    ASSERT_TRUE(WaitUntil([&] { return !form->playing; }));
    EXPECT_EQ(seen,
              (std::vector<std::string>{FrameLine(1, "4"), FrameLine(2, "4"), FrameLine(3, "4")}));
    EXPECT_TRUE(Near(ShownColour(*form), FrameColour(3)));
    EXPECT_EQ(form->framepicture.Width(), 64);
    // A frame that declares a huge picture is refused from its header: nothing near its
    // size was ever allocated.
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 1024L * 1024) << "peak resident kilobytes";
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BadFrameTest,
    ::testing::Values(BadFrame{"Garbage", {0x12, 0x34, 0x56, 0xFF, 0xD9}},
                      // 96 bytes declaring 65500 x 65500 pixels, 12.9 GB as BGR.
                      BadFrame{"HugeDeclaredSize", tl::testing::HeaderOnlyJpeg(65500, 65500)}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ViewerWindowTest, OpenByDialog) {
    const std::string path = MakeStream(dir, "chosen.mjpeg", 12);
    MessageBoxes boxes;
    for (const std::string& choice : {dir / "absent.mjpeg", path}) {
        // Answers the file dialog once it shows.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = form->OpenDialog1;
            if (!dialog->isVisible()) {
                return;
            }
            answer.stop();
            EXPECT_EQ(dialog->nameFilters(),
                      QStringList({"M-JPEG files (*.mjpeg *.mjpg)", "All files (*)"}));
            // As a user types a name and presses Enter.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(choice));
            QTest::keyClick(name, Qt::Key_Return);
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the dialog refused " << choice;
                QMetaObject::invokeMethod(dialog, "reject");
            }
        });
        answer.start(10);
        form->openbtn->click();
    }
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "File not found|" + dir / "absent.mjpeg");
    EXPECT_EQ(form->currentfile, path);
    EXPECT_EQ(form->FramesInFile, 12);
    EXPECT_EQ(Status(*form), FrameLine(1, "12"));
    EXPECT_EQ(form->delayedoperation, 0);
}

TEST_F(ViewerWindowTest, AboutBoxNamesTheProgramAndVersion) {
    MessageBoxes boxes;
    form->aboutbtn->click();
    ASSERT_EQ(boxes.texts.size(), 1u);
    // The project's version, the same in every about box and in `--version`.
    EXPECT_EQ(boxes.texts[0], "<b>MJPEG Viewer</b>|v" TL_PROJECT_VERSION);
}

TEST_F(ViewerWindowTest, QuickClickOnTheChannelShowsTheClickedFrame) {
    // The release comes while the press handler still waits: the deferred seek must see
    // the jump, not the thumb from before it.
    Open(MakeStream(dir, "hundred.mjpeg", 100), 100);
    StopAndSettle();
    form->SeekBar->setValue(1);
    const QPoint at(form->SeekBar->ChannelRect().center().x(),
                    form->SeekBar->ThumbRect().center().y());
    QCoreApplication::postEvent(
        form->SeekBar,
        new QMouseEvent(QEvent::MouseButtonRelease, at, form->SeekBar->mapToGlobal(at),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    QMouseEvent press(QEvent::MouseButtonPress, at, form->SeekBar->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->SeekBar, &press);
    const int thumb = form->SeekBar->value();
    EXPECT_NEAR(thumb, 50, 2);
    ASSERT_TRUE(WaitUntil([&] { return !form->playing && !form->tracktimer.isActive(); }));
    Settle(50);
    EXPECT_EQ(Status(*form), FrameLine(thumb, "100"));
}

// ---- Drops and opening while playing --------------------------------------------------------

void Drop(TForm1& form, const std::string& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    // A drag enters the window before it drops.
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
}

TEST_F(ViewerWindowTest, DropDuringPlaybackBlanksStopsAndPlaysTheNewFileFromTheThumb) {
    SelectSpeed(*form, "5 fps");
    Open(MakeStream(dir, "first.mjpeg", 20), 20);
    const std::string second = MakeStream(dir, "second.mjpeg", 50);
    ASSERT_TRUE(WaitUntil([&] { return Status(*form) == FrameLine(4, "20"); }));
    bool blackWhileWaiting = false;
    QTimer::singleShot(50, [&] { blackWhileWaiting = form->image->Cleared(); });
    Drop(*form, second);
    EXPECT_TRUE(blackWhileWaiting);
    const int thumb = form->SeekBar->value();
    ASSERT_TRUE(WaitUntil([&] { return Status(*form) == FrameLine(thumb, "50"); }));
    EXPECT_EQ(form->currentfile, second);
    EXPECT_TRUE(Near(ShownColour(*form), FrameColour(thumb)));
}

// A drag that offers a move as well is taken as a copy: a file manager that saw a move
// would delete the source.
TEST_F(ViewerWindowTest, DropIsTakenAsACopyNeverAsAMove) {
    const std::string path = MakeStream(dir, "dragged.mjpeg", 5);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(QPoint(100, 100), offered, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDragMoveEvent move(QPoint(120, 100), offered, &mime, Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(form.get(), &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_EQ(move.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(120, 100), offered, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(form.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    ASSERT_TRUE(WaitUntil([&] { return form->FramesInFile == 5; }));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path)));

    // A source that offers only a move is refused.
    QDragEnterEvent moveOnly(QPoint(100, 100), Qt::MoveAction, &mime, Qt::LeftButton,
                             Qt::NoModifier);
    QApplication::sendEvent(form.get(), &moveOnly);
    EXPECT_FALSE(moveOnly.isAccepted());
}

TEST_F(ViewerWindowTest, DroppingAMissingFileIsReported) {
    MessageBoxes boxes;
    const std::string missing = dir / "missing.mjpeg";
    Drop(*form, missing);
    Settle(30);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "File not found|" + missing);
}

TEST_F(ViewerWindowTest, AFileWithoutFramesSaysSoInTheStatusLineAndAMessage) {
    dir.Touch("empty.mjpeg");
    dir.Touch("notes.txt", "A text file holds no JPEG picture.\n");
    // A JPEG start and no end: not one whole frame.
    dir.Touch("cut.mjpeg", std::string("\xFF\xD8\xFF\xE0 half a picture"));
    for (const std::string name : {"empty.mjpeg", "notes.txt", "cut.mjpeg"}) {
        MessageBoxes boxes;
        form->OpenMjpegFile(dir / name);
        Settle(30);
        ASSERT_EQ(boxes.texts.size(), 1u) << name;
        EXPECT_EQ(boxes.texts[0], "No frames found in " + name + "|" + dir / name);
        EXPECT_EQ(Status(*form), " No frames found in " + name);
        EXPECT_FALSE(form->playing) << name;
    }
    // A file with frames after them plays as ever.
    Open(MakeStream(dir, "clip.mjpeg", 5), 5);
    ASSERT_TRUE(WaitUntil([&] { return Status(*form) == FrameLine(1, "5"); }));
}

TEST_F(ViewerWindowTest, AFolderGivenAsTheFileIsCalledAFolder) {
    const std::string folder = dir.Path().string();
    MessageBoxes boxes;
    Drop(*form, folder);
    Settle(30);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "This is a folder, not a file|" + folder);
    EXPECT_TRUE(form->currentfile.empty());

    TForm1 started({QString::fromStdString(folder)});
    started.show();
    Settle(50);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1], "This is a folder, not a file|" + folder);
    EXPECT_TRUE(started.currentfile.empty());
    started.close();
}

TEST_F(ViewerWindowTest, OpeningDuringAOneSecondPauseIsRefused) {
    SelectSpeed(*form, "1 fps");
    Open(MakeStream(dir, "first.mjpeg", 20), 20);
    const std::string second = MakeStream(dir, "second.mjpeg", 50);
    MessageBoxes boxes;
    Drop(*form, second);
    ASSERT_TRUE(WaitUntil([&] { return !boxes.texts.empty(); }));
    EXPECT_EQ(boxes.texts[0], "Stop playing before opening another file|");
    EXPECT_EQ(form->currentfile, second);
    EXPECT_EQ(form->FramesInFile, 20);
}

TEST_F(ViewerWindowTest, SecondFileWhileStoppedPlaysFromTheThumbWhenBelowItsCount) {
    Open(MakeStream(dir, "first.mjpeg", 20), 20);
    StopAndSettle();
    form->SeekBar->setValue(12);
    SelectSpeed(*form, "1 fps");
    form->OpenMjpegFile(MakeStream(dir, "second.mjpeg", 15));
    EXPECT_EQ(Status(*form), FrameLine(12, "15"));
    StopAndSettle();
    form->SeekBar->setValue(14);
    form->OpenMjpegFile(MakeStream(dir, "third.mjpeg", 8));
    EXPECT_EQ(Status(*form), FrameLine(1, "8"));
}

// ---- Saving and copying ---------------------------------------------------------------------

struct ShotCase {
    const char* type;
    const char* extension;
    bool exact;
};

TEST_F(ViewerWindowTest, ScreenshotsAreNumberedAndHoldTheFrameOnShow) {
    form->imagesfolder = dir / "Pictures";
    Open(MakeStream(dir, "ten.mjpeg", 10), 10);
    StopAndSettle();
    form->SeekBar->setValue(6);
    form->stepbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return !form->playing; }));
    const QImage frame =
        WrapAsQImage(form->framepicture.View()).convertToFormat(QImage::Format_RGB32);
    for (const ShotCase& c : std::vector<ShotCase>{
             {"PNG", ".png", true}, {"JPG", ".jpg", false}, {"BMP", ".bmp", true}}) {
        SCOPED_TRACE(c.type);
        form->saveastypecb->setCurrentIndex(form->saveastypecb->findText(c.type));
        for (const char* number : {"00000001", "00000002"}) {
            form->screenshotbtn->click();
            const QString path = QString::fromStdString(form->imagesfolder) +
                                 "/MJPEG Viewer Capture_" + number + c.extension;
            ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
            const QImage saved = QImage(path).convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(saved.size(), frame.size());
            if (c.exact) {
                EXPECT_EQ(saved, frame);
            } else {
                EXPECT_TRUE(Near(saved.pixelColor(32, 24), FrameColour(7)));
            }
        }
        EXPECT_EQ(form->framebitmap.Width(), 0);
    }
    // Ctrl+S saves as well.
    form->saveastypecb->setCurrentIndex(0);
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(form->imagesfolder) +
                                  "/MJPEG Viewer Capture_00000003.png"));
}

TEST_F(ViewerWindowTest, NoScreenshotWithoutAFrame) {
    form->imagesfolder = dir / "Pictures";
    form->screenshotbtn->click();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(form->imagesfolder)));
}

TEST_F(ViewerWindowTest, UnwritableFolderIsReported) {
    dir.Touch("blocker");
    form->imagesfolder = dir / "blocker";  // a file where the folder should be
    Open(MakeStream(dir, "ten.mjpeg", 10), 10);
    StopAndSettle();
    MessageBoxes boxes;
    form->screenshotbtn->click();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0],
              "Could not save file|" + form->imagesfolder + "/MJPEG Viewer Capture_00000001.png");
}

TEST_F(ViewerWindowTest, CtrlCCopiesTheFrameOnShow) {
    Open(MakeStream(dir, "ten.mjpeg", 10), 10);
    StopAndSettle();
    QApplication::clipboard()->clear();
    QTest::keyClick(form.get(), Qt::Key_C, Qt::ControlModifier);
    const QImage copied = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    const QImage frame =
        WrapAsQImage(form->framepicture.View()).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(copied, frame);
}

// ---- The picture area -----------------------------------------------------------------------

TEST_F(ViewerWindowTest, PausedPictureStaysAcrossResizesAndBlanksOnClear) {
    Open(MakeStream(dir, "ten.mjpeg", 10), 10);
    StopAndSettle();
    const int shown = form->CurrentFrame;
    form->resize(900, 500);
    QApplication::processEvents();
    EXPECT_TRUE(Near(ShownColour(*form), FrameColour(shown)));
    form->resize(1200, 800);
    QApplication::processEvents();
    EXPECT_TRUE(Near(ShownColour(*form), FrameColour(shown)));
    form->ClearPictureArea();
    EXPECT_EQ(ShownColour(*form), QColor(Qt::black));
}

// ---- Closing while a handler waits ----------------------------------------------------------

struct CloseInsideCase {
    const char* name;
    std::function<void(TForm1&)> handler;
};

// Stop, step, seek, drop and close itself wait with the event loop running while the play
// loop winds down. A close that the window manager delivers inside such a wait must end
// the program as any close does: the handler comes back, the main loop returns, and the
// window is destroyed afterwards with nothing of it left running (ASan watches the last
// step).
TEST(ViewerClose, ClosingInsideTheWaitOfAHandlerEndsTheProgramCleanly) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    tl::testing::TempDir dir;
    const std::string stream = MakeStream(dir, "ten.mjpeg", 10);
    const std::string other = MakeStream(dir, "other.mjpeg", 4);
    const std::vector<CloseInsideCase> cases{
        {"stop", [](TForm1& f) { f.stopbtn->click(); }},
        {"step", [](TForm1& f) { f.stepbtn->click(); }},
        {"step back", [](TForm1& f) { f.stepbackbtn->click(); }},
        {"seek", [](TForm1& f) { f.ShowFrameAtThumb(); }},
        {"seek bar press",
         [](TForm1& f) { f.TrackBarMouseDown(Qt::LeftButton, Qt::NoModifier, 1, 1); }},
        {"seek bar release",
         [](TForm1& f) { f.TrackBarMouseUp(Qt::LeftButton, Qt::NoModifier, 1, 1); }},
        {"drop", [&other](TForm1& f) { Drop(f, other); }},
        {"close", [](TForm1& f) { f.close(); }},
    };
    for (const CloseInsideCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(WaitUntil([&] { return !form->Timer1.isActive(); }));
        SelectSpeed(*form, "10 fps");
        form->OpenMjpegFile(stream);
        ASSERT_TRUE(WaitUntil([&] { return Status(*form) == FrameLine(2, "10"); }));
        ASSERT_TRUE(form->playing);

        bool inHandler = false;
        bool closedInside = false;
        bool handlerReturned = false;
        QTimer::singleShot(0, form.get(), [&] {
            // Inside the handler's wait: the close arrives as the window manager sends it.
            QTimer::singleShot(30, form.get(), [&] {
                closedInside = inHandler;
                form->close();
            });
            inHandler = true;
            c.handler(*form);
            inHandler = false;
            handlerReturned = true;
        });
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [] { QApplication::exit(1); });
        deadline.start(10000);
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_TRUE(closedInside);
        EXPECT_TRUE(handlerReturned);
        EXPECT_FALSE(form->isVisible());
        form.reset();
        QApplication::processEvents();
    }
}

}  // namespace
}  // namespace tl::viewer
