// The camera window driven as a user would, on the offscreen platform with the simulated
// camera behind the real V4L2 code.
#include "camera/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cerrno>
#include <cstring>

#include "camera/camera_logic.h"
#include "camera/color_corrections_dialog.h"
#include "camera/options_dialog.h"
#include "capture/capture_framework.h"
#include "capture/simulated_v4l2.h"
#include "capture/usb_class.h"
#include "capture/video_image.h"
#include "common/files.h"
#include "common/memory.h"
#include "common/qt/folders.h"
#include "common/qt/qimage_adapter.h"
#include "imaging/color_adjust.h"
#include "imaging/pixel_ops.h"
#include "imaging/working_picture.h"
#include "settings/ini_settings.h"
#include "support/temp_dir.h"
#include "window_test_support.h"

namespace tl::camera {
namespace {

using window_test::OnNextModal;
using window_test::SettingsFolder;
using window_test::WaitUntil;

class MainWindowTest : public window_test::WindowTest {
  protected:
    // A window without a camera, with a picture to take snapshots of.
    std::unique_ptr<TForm1> WindowWithPicture() {
        auto form = std::make_unique<TForm1>();
        form->ImagesFolder = pictures.Path().string();
        form->lastbmp.SetSize(64, 48, PixelFormat::Bgr24);
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64 * 3; ++x) {
                form->lastbmp.ScanLine(y)[x] = static_cast<std::uint8_t>(x + y * 5);
            }
        }
        form->snapshotsound = false;
        return form;
    }

    std::vector<std::string> Pictures() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(pictures.Path())) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(MainWindowTest, OpensTheSimulatedCameraAtThePreferredResolution) {
    auto form = OpenWindow();
    EXPECT_EQ(form->camerascb->currentText(), "Simulated Camera");
    QStringList entries;
    for (int i = 0; i < form->resolutionscb->count(); ++i) {
        entries << form->resolutionscb->itemText(i);
    }
    // RGB and YUV420 formats are not offered; of the rest the largest MJPG is chosen.
    for (const QString& e : entries) {
        EXPECT_TRUE(e.contains("(YUY2)") || e.contains("(MJPG)")) << e.toStdString();
    }
    EXPECT_EQ(entries.size(), 8);
    EXPECT_EQ(form->resolutionscb->currentText(), "3840*2160  (MJPG)");
    ASSERT_TRUE(WaitUntil([&] { return form->lastbmp.Width() == 3840; }));
    EXPECT_EQ(form->lastbmp.Height(), 2160);
    EXPECT_EQ(form->sbPanels[0]->text(), " 3840 x 2160");

    // Switching to a smaller entry changes the frames and the status text.
    const int small = form->resolutionscb->findText("640*480  (YUY2)");
    ASSERT_GE(small, 0);
    form->resolutionscb->setCurrentIndex(small);
    form->resolutionscbChange();
    ASSERT_TRUE(WaitUntil([&] { return form->lastbmp.Width() == 640; }));
    EXPECT_EQ(form->sbPanels[0]->text(), " 640 x 480");
}

// The camera and resolution lists show their chosen entry whole ("Simulated Camer" and
// "3840*2160  (MJPG" were cut at the design's width), every entry of theirs as well; the
// picture beside them gives up the room.
TEST_F(MainWindowTest, TheListsShowTheirEntriesWhole) {
    auto form = OpenWindow();
    for (QComboBox* list : {form->camerascb, form->resolutionscb}) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.editable = false;
        const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxEditField, list);
        ASSERT_GT(list->count(), 0);
        for (int i = 0; i < list->count(); ++i) {
            EXPECT_LE(list->fontMetrics().horizontalAdvance(list->itemText(i)), field.width())
                << list->objectName().toStdString() << ": " << list->itemText(i).toStdString()
                << " in " << field.width() << " pixels";
        }
    }
    EXPECT_LE(form->VideoPaintBox->geometry().right(), form->camerascb->geometry().left())
        << "the picture under the lists";
}

// The C library keeps the memory that a 4K stay's pictures freed; once the pictures are
// small again the window hands it back, and the process is about as large as before.
TEST_F(MainWindowTest, AfterAStayAt4KTheMemoryGoesBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators hold freed memory back on purpose";
#else
    const auto resident = [] { return ResidentKiB() * 1024; };
    const auto choose = [](TForm1& form, const char* text, int width, int frames = 10) {
        const int index = form.resolutionscb->findText(text);
        ASSERT_GE(index, 0) << text;
        form.resolutionscb->setCurrentIndex(index);
        form.resolutionscbChange();
        const long long shown = form.FramesShown();
        ASSERT_TRUE(WaitUntil(
            [&] { return form.lastbmp.Width() == width && form.FramesShown() > shown + frames; },
            20000));
    };
    auto form = OpenWindow();
    choose(*form, "640*480  (MJPG)", 640);
    // What the process needs at 640 x 480, whatever the tests before it left free.
    ReturnFreedMemory();
    const long before = resident();
    // Some seconds of 4K, over which the threads' heaps grow as they do in use.
    choose(*form, "3840*2160  (MJPG)", 3840, 120);
    EXPECT_GT(resident(), before + 50L * 1024 * 1024);  // the large pictures were there
    choose(*form, "640*480  (MJPG)", 640);
    EXPECT_TRUE(WaitUntil([&] { return resident() < before + before / 4; }, 5000))
        << "resident " << resident() / 1024 << " KiB, " << before / 1024 << " KiB before 4K";
#endif
}

TEST_F(MainWindowTest, CtrlCCopiesTheCameraPictureWithoutProcessing) {
    auto form = OpenWindow();
    form->zoomtrack->setValue(20);
    form->mirrorcb->setChecked(true);
    ASSERT_TRUE(WaitUntil([&] { return form->FramesShown() >= 6; }));
    // With the camera stopped the newest sample stays put, so the copy and the picture
    // fetched below are the same sample.
    form->VideoImage->VideoStop();
    QApplication::clipboard()->clear();
    QTest::keyClick(form.get(), Qt::Key_C, Qt::ControlModifier);
    const QImage copied = QApplication::clipboard()->image();
    ASSERT_FALSE(copied.isNull());
    Bitmap camera;
    form->VideoImage->GetBitmap(camera);
    EXPECT_EQ(BitmapFromQImage(copied), camera);  // no zoom, no mirror
    EXPECT_NE(BitmapFromQImage(copied), form->lastbmp);
}

TEST_F(MainWindowTest, AStreamThatEndsByItselfReopensTheCamera) {
    // An unplugged camera on a machine without udev: only its stream says so.
    auto form = OpenWindow();
    const capture::TVideoImage* oldFrontEnd = form->VideoImage.get();
    capture::SharedSimulatedDriver().FailNextDequeues(ENODEV);
    ASSERT_TRUE(WaitUntil([&] { return form->VideoImage.get() != oldFrontEnd; }));
    const long long shown = form->FramesShown();
    EXPECT_TRUE(WaitUntil([&] { return form->FramesShown() > shown + 3; }));
    EXPECT_EQ(form->camerascb->currentText(), "Simulated Camera");
}

TEST_F(MainWindowTest, ThePictureAreaPaintsOnlyTheProcessedPicture) {
    TForm1 form;
    form.mirrorcb->setChecked(true);
    // Left half red, right half blue; mirrored, the other way round.
    Bitmap frame(64, 48, PixelFormat::Bgr24);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = frame.ScanLine(y) + x * 3;
            p[0] = x < 32 ? 0 : 255;
            p[1] = 0;
            p[2] = x < 32 ? 255 : 0;
        }
    }
    const Bitmap raw = frame;
    form.ProcessFrame(frame);
    // Between frames the frame buffer holds the raw camera picture (a frame before its
    // pipeline has run, or a clipboard copy); a repaint then must not show it.
    form.fVideoBitmap = raw;
    const QImage shown = form.VideoPaintBox->grab().toImage();
    const QColor left = shown.pixelColor(shown.width() / 4, shown.height() / 2);
    const QColor right = shown.pixelColor(shown.width() * 3 / 4, shown.height() / 2);
    EXPECT_EQ(left, QColor(0, 0, 255)) << "the mirrored picture: blue on the left";
    EXPECT_EQ(right, QColor(255, 0, 0));
}

TEST_F(MainWindowTest, TheOptionsDialogIsCentredOnTheScreen) {
    TForm1 form;
    form.move(0, 0);
    const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
    QPoint dialogCentre;
    OnNextModal([&](QWidget* w) {
        dialogCentre = w->frameGeometry().center();
        qobject_cast<Toptionsform*>(w)->cancelbtn->click();
    });
    form.OptionsbtnClick();
    EXPECT_LE((dialogCentre - screenCentre).manhattanLength(), 2)
        << dialogCentre.x() << "," << dialogCentre.y();
}

TEST_F(MainWindowTest, WindowTitlesGetNothingAppended) {
    TForm1 form;
    // The window system shows a title with Qt's application display name appended
    // unless none was set; the camera window and its dialogs have titles of their own.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
}

TEST_F(MainWindowTest, ZoomLabelFollowsTheTrackBarAndTheWheelChangesNothing) {
    TForm1 form;
    EXPECT_EQ(form.zoomnumlabel->text(), "0");
    form.zoomtrack->setValue(20);
    EXPECT_EQ(form.zoomnumlabel->text(), "x3");
    form.zoomtrack->setValue(1);
    EXPECT_EQ(form.zoomnumlabel->text(), QString("x1") + QLocale().decimalPoint() + "1");
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form.zoomtrack, &wheel);
    EXPECT_EQ(form.zoomtrack->value(), 1);
}

TEST_F(MainWindowTest, PipelineGraysThenCorrectsThenMirrors) {
    TForm1 form;
    Tcolorcorrectionsform colors;
    form.SetColorCorrections(&colors);
    colors.brighttrack->setValue(30);
    form.grayscalecb->setChecked(true);
    form.mirrorcb->setChecked(true);

    // Four pixels, blue, green, red each, two rows alike. Gray first (299 red, 587 green,
    // 114 blue in thousandths): 30, 96, 151 and 255. Then brightness +30 on the gray
    // levels: up to the middle (127) a level i goes to i * 255 / 254 + 76.5, above it to
    // (i - 127) * 255 / 256 + 204, at most 255: 107, 173, 228 and 255. Then mirrored, its
    // source spanning width - 1 columns: the last one twice, the first one left out.
    const std::uint8_t in[4][3] = {{0, 0, 100}, {200, 100, 50}, {10, 250, 10}, {255, 255, 255}};
    const std::uint8_t out[4] = {255, 255, 228, 173};
    Bitmap frame(4, 2, PixelFormat::Bgr24);
    Bitmap expected(4, 2, PixelFormat::Bgr24);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            std::memcpy(frame.ScanLine(y) + x * 3, in[x], 3);
            std::memset(expected.ScanLine(y) + x * 3, out[x], 3);
        }
    }

    form.ProcessFrame(frame);
    const auto levels = [](const Bitmap& b) {
        std::string text;
        for (int x = 0; x < b.Width() * 3; ++x) {
            text += std::to_string(b.ScanLine(0)[x]) + " ";
        }
        return text;
    };
    EXPECT_EQ(frame, expected) << levels(frame);
    EXPECT_EQ(form.lastbmp, expected);
    // The request flag set by the slider was used once and cleared.
    EXPECT_FALSE(colors.dobrightcont);
    EXPECT_FALSE(colors.dorgb);
}

Bitmap Uniform(int w, int h, std::uint8_t level) {
    Bitmap b(w, h, PixelFormat::Bgr24);
    for (int y = 0; y < h; ++y) {
        std::memset(b.ScanLine(y), level, static_cast<std::size_t>(w) * 3);
    }
    return b;
}

TEST_F(MainWindowTest, MovingPixelsShowRedAndMotionComesBeforeGray) {
    TForm1 form;
    form.motiondetectcb->click();
    ASSERT_TRUE(form.highlightcb->isChecked());
    Bitmap still = Uniform(40, 30, 100);
    form.ProcessFrame(still);  // the first frame after creation is the reference
    Bitmap moved = Uniform(40, 30, 100);
    for (int y = 10; y < 20; ++y) {
        std::memset(moved.ScanLine(y) + 10 * 3, 250, 10 * 3);
    }
    form.ProcessFrame(moved);
    const std::uint8_t* inside = moved.ScanLine(15) + 15 * 3;
    const std::uint8_t* outside = moved.ScanLine(5) + 5 * 3;
    EXPECT_EQ(inside[0], 0);  // blue
    EXPECT_EQ(inside[1], 0);  // green
    EXPECT_EQ(inside[2], 255);
    EXPECT_EQ(outside[2], 100);

    // With grayscale on, the red mark is grayed too: the detector runs first.
    form.grayscalecb->setChecked(true);
    Bitmap back = Uniform(40, 30, 100);
    form.ProcessFrame(back);
    const std::uint8_t* was = back.ScanLine(15) + 15 * 3;
    EXPECT_EQ(was[0], was[2]);
    EXPECT_EQ(was[1], was[2]);
    EXPECT_NE(was[2], 100);  // marked, then grayed
}

TEST_F(MainWindowTest, NeutralCorrectionsLeaveTheFrameAloneOnceTheirRequestsAreDone) {
    TForm1 form;
    Tcolorcorrectionsform colors;
    form.SetColorCorrections(&colors);
    // Every level of every channel, 127 included (a neutral levels pass moves it).
    Bitmap frame(256, 3, PixelFormat::Bgr24);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 256; ++x) {
            std::uint8_t* p = frame.ScanLine(y) + x * 3;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y == 0 ? x : 255 - x);
            p[2] = static_cast<std::uint8_t>(y == 2 ? x : (x * 7) & 255);
        }
    }
    const Bitmap before = frame;
    // A new dialog asks for every correction once: the first frame goes through all
    // three with neutral values, which is not lossless (a level and an HSL round trip).
    ASSERT_TRUE(colors.dobrightcont && colors.dorgb && colors.dohsl);
    Bitmap first = frame;
    form.ProcessFrame(first);
    EXPECT_NE(first, before);
    EXPECT_FALSE(colors.dobrightcont || colors.dorgb || colors.dohsl);
    // After that, neutral values cost nothing and change nothing.
    form.ProcessFrame(frame);
    EXPECT_EQ(frame, before);
}

TEST_F(MainWindowTest, SnapshotsAreNumberedAndReadBack) {
    auto form = WindowWithPicture();
    form->snapshotbtn->click();
    form->snapshotbtn->click();
    form->saveastypecb->setCurrentIndex(1);
    form->snapshotbtn->click();
    form->saveastypecb->setCurrentIndex(2);
    form->snapshotbtn->click();
    // Each name counts on its own: the first JPG is number 0 too.
    EXPECT_EQ(Pictures(), (std::vector<std::string>{
                              "Camera Capture_00000000.bmp", "Camera Capture_00000000.jpg",
                              "Camera Capture_00000000.png", "Camera Capture_00000001.png"}));
    for (const char* name : {"Camera Capture_00000001.png", "Camera Capture_00000000.bmp"}) {
        const QImage image(QString::fromStdString(pictures / name));
        EXPECT_EQ(BitmapFromQImage(image), form->lastbmp) << name;
    }
    EXPECT_FALSE(QImage(QString::fromStdString(pictures / "Camera Capture_00000000.jpg")).isNull());
}

TEST_F(MainWindowTest, ASnapshotNamesTheFileSavedAndTheNoticeClearsItself) {
    auto form = WindowWithPicture();
    form->sbNotice->SetClearAfter(150);
    const std::string folder = pictures.Path().filename().string();
    for (int i = 0; i < 3; ++i) {
        pictures.Touch("Camera Capture_0000000" + std::to_string(i) + ".png");
    }
    form->snapshotbtn->click();
    EXPECT_EQ(form->sbNotice->text().toStdString(),
              "Saved Camera Capture_00000003.png in " + folder);
    EXPECT_EQ(form->sbNotice->toolTip().toStdString(), pictures / "Camera Capture_00000003.png");
    // A second snapshot before the first notice has gone starts the clock again.
    form->saveastypecb->setCurrentIndex(1);
    form->snapshotbtn->click();
    EXPECT_EQ(form->sbNotice->text().toStdString(),
              "Saved Camera Capture_00000000.jpg in " + folder);
    EXPECT_TRUE(form->sbNotice->ClearPending());
    EXPECT_TRUE(WaitUntil([&] { return form->sbNotice->text().isEmpty(); }, 5000));
    EXPECT_TRUE(form->sbNotice->toolTip().isEmpty());

    // A save that fails leaves no notice of success.
    form->ImagesFolder = pictures / "Camera Capture_00000000.png";
    OnNextModal([](QWidget* w) { qobject_cast<QMessageBox*>(w)->accept(); });
    form->snapshotbtn->click();
    EXPECT_TRUE(form->sbNotice->text().isEmpty());
}

TEST_F(MainWindowTest, SnapshotWithoutPictureDoesNothingAndFailedSaveSaysSo) {
    TForm1 empty;
    empty.ImagesFolder = pictures.Path().string();
    empty.snapshotbtn->click();
    EXPECT_TRUE(Pictures().empty());

    auto form = WindowWithPicture();
    pictures.Touch("not a folder");
    form->ImagesFolder = pictures / "not a folder";
    QString text, detail;
    OnNextModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        text = box->text();
        detail = box->informativeText();
        box->accept();
    });
    form->snapshotbtn->click();
    EXPECT_EQ(text, "Could not save file");
    EXPECT_EQ(detail.toStdString(), pictures / "not a folder/Camera Capture_00000000.png");
}

TEST_F(MainWindowTest, CountdownShowsTheSecondsLeftAndThenTakesThePicture) {
    auto form = WindowWithPicture();
    form->snapshotdelay = 3;
    form->snapshotbtn->click();
    EXPECT_FALSE(form->snapshotbtn->isEnabled());
    EXPECT_TRUE(form->snapshotdelaytimer.isActive());
    EXPECT_EQ(form->snapshotdelaytimer.interval(), 3000);
    EXPECT_TRUE(Pictures().empty());
    // The seconds left are in the notice area too, from the click on.
    EXPECT_EQ(form->sbNotice->text(), "Snapshot in 3");
    // Space during the countdown does nothing.
    QTest::keyClick(form.get(), Qt::Key_Space);
    form->countdowntimerTimer();
    EXPECT_EQ(form->windowTitle(), "Tarnlight          2");
    EXPECT_EQ(form->sbNotice->text(), "Snapshot in 2");
    form->countdowntimerTimer();
    EXPECT_EQ(form->windowTitle(), "Tarnlight          1");
    EXPECT_EQ(form->sbNotice->text(), "Snapshot in 1");
    form->snapshotdelaytimerTimer();
    EXPECT_EQ(form->windowTitle(), "Tarnlight");
    EXPECT_TRUE(form->snapshotbtn->isEnabled());
    EXPECT_FALSE(form->countdowntimer.isActive());
    EXPECT_EQ(Pictures(), std::vector<std::string>{"Camera Capture_00000000.png"});
    EXPECT_EQ(form->sbNotice->text(), "Saved Camera Capture_00000000.png in " +
                                          QString::fromStdString(pictures.Path().filename()));
}

TEST_F(MainWindowTest, EscapeCancelsARunningCountdownAndOnlyThen) {
    auto form = WindowWithPicture();
    form->snapshotdelay = 2;
    // Without a countdown Escape is left to the controls.
    QTest::keyClick(form->zoomtrack, Qt::Key_Escape);
    EXPECT_TRUE(form->sbNotice->text().isEmpty());

    form->snapshotbtn->click();
    form->countdowntimerTimer();
    ASSERT_EQ(form->windowTitle(), "Tarnlight          1");
    QTest::keyClick(form->zoomtrack, Qt::Key_Escape);
    EXPECT_FALSE(form->snapshotdelaytimer.isActive());
    EXPECT_FALSE(form->countdowntimer.isActive());
    EXPECT_TRUE(form->snapshotbtn->isEnabled());
    EXPECT_EQ(form->windowTitle(), "Tarnlight");
    EXPECT_EQ(form->sbNotice->text(), "Snapshot cancelled");
    // Both timers are stopped: once what was posted is handled, no picture can come.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Pictures().empty());

    // The next click counts down afresh.
    form->snapshotbtn->click();
    EXPECT_EQ(form->sbNotice->text(), "Snapshot in 2");
    EXPECT_TRUE(form->snapshotdelaytimer.isActive());
}

TEST_F(MainWindowTest, SeriesTakesOneAtOnceAndOnePerTickUntilClickedAgain) {
    auto form = WindowWithPicture();
    form->snapshotdelay = 3;  // ignored in a series
    form->multicb->setChecked(true);
    form->snapshotbtn->click();
    EXPECT_EQ(form->snapshotbtn->text(), "Stop snapshots");
    EXPECT_TRUE(form->snapshottimer.isActive());
    EXPECT_EQ(Pictures().size(), 1u);
    form->snapshottimerTimer();
    form->snapshottimerTimer();
    EXPECT_EQ(Pictures().size(), 3u);
    form->multicb->setChecked(false);  // ticks do nothing now
    form->snapshottimerTimer();
    EXPECT_EQ(Pictures().size(), 3u);
    form->multicb->setChecked(true);
    form->snapshotbtn->click();
    EXPECT_EQ(form->snapshotbtn->text(), "Snapshot");
    EXPECT_FALSE(form->snapshottimer.isActive());
    EXPECT_EQ(Pictures().size(), 3u);
}

TEST_F(MainWindowTest, SpaceTakesASnapshotOnlyWithoutModifiers) {
    auto form = WindowWithPicture();
    for (Qt::KeyboardModifier m : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
        QTest::keyClick(form->zoomtrack, Qt::Key_Space, m);
    }
    EXPECT_TRUE(Pictures().empty());
    // The window sees the key before the focused control: the check box is not toggled.
    QTest::keyClick(form->grayscalecb, Qt::Key_Space);
    EXPECT_EQ(Pictures().size(), 1u);
    EXPECT_FALSE(form->grayscalecb->isChecked());
}

TEST_F(MainWindowTest, OptionsOkStoresAndCancelDoesNot) {
    TForm1 form;
    form.ffmpeg.clear();  // a first start would take the one on the PATH
    EXPECT_EQ(form.motionsensitivity, 32);
    EXPECT_EQ(form.outputframesize, 2);
    EXPECT_EQ(form.outputbitrate, -1);
    // Cancel after edits changes nothing.
    OnNextModal([](QWidget* w) {
        auto* d = qobject_cast<Toptionsform*>(w);
        ASSERT_NE(d, nullptr);
        d->sensitivitytrack->setValue(255);
        d->Edit1->setText("/bin/sh");
        d->cancelbtn->click();
    });
    form.OptionsbtnClick();
    EXPECT_EQ(form.motionsensitivity, 32);
    EXPECT_EQ(form.ffmpeg, "");

    OnNextModal([](QWidget* w) {
        auto* d = qobject_cast<Toptionsform*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->bitratecombo->currentText(), "2400");  // preselected for "never set"
        d->sensitivitytrack->setValue(255);
        d->Edit1->setText("  /bin/sh  ");
        d->framesizecombo->setCurrentIndex(7);
        d->snaptimerse->setValue(5);
        d->okbtn->click();
    });
    form.OptionsbtnClick();
    EXPECT_EQ(form.motionsensitivity, 1);
    EXPECT_EQ(form.ffmpeg, "/bin/sh");
    EXPECT_EQ(form.outputbitrate, 2400);
    EXPECT_EQ(form.outputframesize, 7);
    EXPECT_EQ(form.snapshotdelay, 5);

    // "D" is the default sensitivity. A path that names no file is said, and the dialog
    // stays open on it: mended, Ok takes it; the location before stays meanwhile.
    QString notice;
    QString detail;
    OnNextModal([&](QWidget* w) {
        auto* d = qobject_cast<Toptionsform*>(w);
        ASSERT_NE(d, nullptr);
        d->SpeedButton1->click();
        EXPECT_EQ(d->sensitivitytrack->value(), 224);
        d->Edit1->setText("/usr/bin/ffmpg");
        OnNextModal([&](QWidget* box) {
            notice = qobject_cast<QMessageBox*>(box)->text();
            detail = qobject_cast<QMessageBox*>(box)->informativeText();
            qobject_cast<QMessageBox*>(box)->accept();
        });
        d->okbtn->click();
        EXPECT_TRUE(d->isVisible()) << "the dialog closed on a location that names no file";
        EXPECT_EQ(d->focusWidget(), d->Edit1);
        EXPECT_EQ(d->Edit1->selectedText(), "/usr/bin/ffmpg");
        EXPECT_EQ(form.ffmpeg, "/bin/sh");
        d->Edit1->setText("/bin/true");
        d->okbtn->click();
    });
    form.OptionsbtnClick();
    EXPECT_EQ(form.motionsensitivity, 32);
    EXPECT_EQ(notice, "File not found");
    EXPECT_EQ(detail, "/usr/bin/ffmpg");
    EXPECT_EQ(form.ffmpeg, "/bin/true");

    // Cancelled after the notice, the location before stays, in the settings file too.
    OnNextModal([&](QWidget* w) {
        auto* d = qobject_cast<Toptionsform*>(w);
        d->Edit1->setText("/usr/bin/ffmpg");
        OnNextModal([](QWidget* box) { qobject_cast<QMessageBox*>(box)->accept(); });
        d->okbtn->click();
        d->cancelbtn->click();
    });
    form.OptionsbtnClick();
    EXPECT_EQ(form.ffmpeg, "/bin/true");
    const std::string ini =
        ReadFileBytes((SettingsFolder() + "/kxcamera/kxcamera.ini").toStdString());
    EXPECT_NE(ini.find("FFMpegLocation=/bin/true"), std::string::npos) << ini;
}

TEST_F(MainWindowTest, OptionsAcceptedWithOkAreInTheFileBeforeTheWindowCloses) {
    const QString file = SettingsFolder() + "/kxcamera/kxcamera.ini";
    TForm1 form;
    OnNextModal([](QWidget* w) {
        auto* d = qobject_cast<Toptionsform*>(w);
        ASSERT_NE(d, nullptr);
        d->sensitivitytrack->setValue(200);
        d->cancelbtn->click();
    });
    form.OptionsbtnClick();
    EXPECT_FALSE(QFileInfo::exists(file)) << "Cancel wrote the settings file";

    OnNextModal([](QWidget* w) {
        auto* d = qobject_cast<Toptionsform*>(w);
        ASSERT_NE(d, nullptr);
        d->sensitivitytrack->setValue(200);
        d->snapshotsoundcb->setChecked(false);
        d->frameratecombo->setCurrentIndex(4);
        d->okbtn->click();
    });
    form.OptionsbtnClick();
    // Read as the next start would after a crash: the window is still open.
    TForm1 next;
    EXPECT_EQ(next.motionsensitivity, 56);
    EXPECT_FALSE(next.snapshotsound);
    EXPECT_EQ(next.outputframerate, 4);
    EXPECT_EQ(next.outputbitrate, 2400);
}

// Enter in the ffmpeg field is Ok. With a location that names no file its notice is a
// box of its own, and the window may be closed while it waits (a logout): the dialog ends
// with the box, and the location before is the one written at the close.
TEST_F(MainWindowTest, AWrongFfmpegLocationAtEnterAndACloseDuringItsNotice) {
    const QString file = SettingsFolder() + "/kxcamera/kxcamera.ini";
    TForm1 form;
    form.show();
    form.ffmpeg = "/bin/sh";
    bool noticed = false;
    OnNextModal([&](QWidget* w) {
        auto* d = qobject_cast<Toptionsform*>(w);
        ASSERT_NE(d, nullptr);
        d->Edit1->setFocus();
        d->Edit1->setText("/usr/bin/ffmpg");
        OnNextModal([&](QWidget* box) {
            noticed = true;
            form.close();  // as a logout's SIGTERM would, with the dialogs still open
            // The termination handler cancels the open dialogs, the box first.
            qobject_cast<QMessageBox*>(box)->reject();
            d->reject();
        });
        QTest::keyClick(d->Edit1, Qt::Key_Return);
    });
    form.OptionsbtnClick();
    EXPECT_TRUE(noticed) << "Enter in the field did not press Ok";
    EXPECT_EQ(form.ffmpeg, "/bin/sh");
    // The close asked for inside the handler goes on once it has returned.
    ASSERT_TRUE(window_test::WaitUntil([&] { return !form.isVisible(); }, 5000));
    const std::string ini = ReadFileBytes(file.toStdString());
    EXPECT_NE(ini.find("FFMpegLocation=/bin/sh\n"), std::string::npos) << ini;
}

TEST_F(MainWindowTest, SettingsAreWrittenAtCloseAndReadAtTheNextStart) {
    {
        TForm1 form;
        form.saveastypecb->setCurrentIndex(2);
        form.motionsensitivity = 77;
        form.ffmpeg = "/usr/bin/ffmpeg";
        form.outputframerate = 3;
        form.snapshotsound = false;
        form.close();
    }
    const std::string ini =
        ReadFileBytes((SettingsFolder() + "/kxcamera/kxcamera.ini").toStdString());
    EXPECT_NE(ini.find("SAVEASTYPE=2\n"), std::string::npos);
    EXPECT_NE(ini.find("MotionSensitivity=77\n"), std::string::npos);
    EXPECT_NE(ini.find("SnapshotSound=0\n"), std::string::npos);
    // The written order.
    EXPECT_LT(ini.find("SAVEASTYPE"), ini.find("AutoLoadSettings"));
    EXPECT_LT(ini.find("FFMpegLocation"), ini.find("OutputBitrate"));
    EXPECT_LT(ini.find("OutputBitrate"), ini.find("MotionSensitivity"));
    EXPECT_LT(ini.find("SnapshotSound"), ini.find("OutputFrameSize"));

    TForm1 again;
    EXPECT_EQ(again.saveastypecb->currentIndex(), 2);
    EXPECT_EQ(again.motionsensitivity, 77);
    EXPECT_EQ(again.ffmpeg, "/usr/bin/ffmpeg");
    EXPECT_EQ(again.outputframerate, 3);
    EXPECT_FALSE(again.snapshotsound);
}

TEST_F(MainWindowTest, HandEditedIndexesFallBackToTheDefaults) {
    {
        settings::TIniSettings ini;
        ini.SetCompanyName("KestrinSoftware");
        ini.SetProductName("kxcamera");
        ini.writeinteger("SAVEASTYPE", 9, "Settings");
        ini.writeinteger("OutputFrameSize", 8, "Settings");
        ini.writeinteger("OutputFrameRate", -3, "Settings");
    }
    TForm1 form;
    EXPECT_EQ(form.saveastypecb->currentIndex(), 0);
    EXPECT_EQ(form.outputframesize, 2);
    EXPECT_EQ(form.outputframerate, 0);

    // The sensitivity is kept within 1 to 255; what is not a number reads as the default.
    const std::pair<const char*, int> sensitivities[] = {
        {"junk", 32}, {"0", 1}, {"-7", 1}, {"1", 1}, {"255", 255}, {"256", 255}, {"9000", 255}};
    for (const auto& [stored, expected] : sensitivities) {
        {
            settings::TIniSettings ini;
            ini.SetCompanyName("KestrinSoftware");
            ini.SetProductName("kxcamera");
            ini.writestring("MotionSensitivity", stored, "Settings");
        }
        TForm1 again;
        EXPECT_EQ(again.motionsensitivity, expected) << stored;
    }
}

TEST_F(MainWindowTest, ColourSettingsLoadKeepsMissingKeys) {
    TForm1 form;
    Tcolorcorrectionsform colors;
    form.SetColorCorrections(&colors);
    colors.huetrack->setValue(40);
    form.IniSettings1->writeinteger("Red", 200, "Settings");
    form.LoadColorSettings();
    EXPECT_EQ(colors.redSetting, 200);
    EXPECT_EQ(colors.redtrack->value(), 200);
    EXPECT_EQ(colors.huesetting, 40);  // no "Hue" key: the value stays
    form.SaveColorSettings();
    EXPECT_EQ(form.IniSettings1->readinteger("Hue", 0, "Settings"), 40);
}

TEST_F(MainWindowTest, MotionCheckBoxEnablesHighlightAndTurnsRecordIntoTrigger) {
    TForm1 form;
    form.detectmakevideo = true;
    form.motiondetectcb->click();
    EXPECT_TRUE(form.highlightcb->isEnabled());
    EXPECT_EQ(form.recordbtn->text(), "Trigger");
    EXPECT_TRUE(
        form.recordbtn->toolTip().startsWith("Trigger a motion detect recording (Ctrl+R)\n"));
    form.motiondetectcb->click();
    EXPECT_FALSE(form.highlightcb->isEnabled());
    EXPECT_EQ(form.recordbtn->text(), "Record");
}

TEST_F(MainWindowTest, AboutBoxShowsTheProjectsVersion) {
    TForm1 form;
    QString text;
    QString version;
    OnNextModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        text = box->text();
        version = box->informativeText();
        box->accept();
    });
    form.aboutbtn->click();
    EXPECT_EQ(text, "<b>Tarnlight</b>");
    EXPECT_EQ(version, "v" TL_PROJECT_VERSION);  // the one `--version` prints
}

TEST_F(MainWindowTest, MinimumSizeAndTheColumnKeepsItsPlace) {
    TForm1 form;
    form.show();
    form.resize(400, 300);
    // As low as a 1280 x 720 desktop with a panel needs: the column's gaps close first.
    EXPECT_EQ(form.size(), QSize(600, 594));
    EXPECT_LT(form.Optionsbtn->geometry().bottom(), form.helpbtn->geometry().top());
    EXPECT_LT(form.aboutbtn->geometry().bottom(), form.sb->geometry().top());
    form.resize(1278, 856);
    // The picture gives the lists the room their entries need.
    const int wider = form.camerascb->width() - 161;
    EXPECT_GE(wider, 0);
    EXPECT_EQ(form.camerascb->geometry(), QRect(1109 - wider, 16, 161 + wider, 28));
    EXPECT_EQ(form.VideoPaintBox->geometry(), QRect(8, 8, 1091 - wider, 816));
    EXPECT_EQ(form.snapshotbtn->geometry(), QRect(1109, 349, 161, 25));
    EXPECT_EQ(form.aboutbtn->geometry(), QRect(1109, 799, 161, 25));
}

}  // namespace
}  // namespace tl::camera
