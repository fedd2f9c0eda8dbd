// The "Camera controls" dialog and the kept values, on the camera window with the
// simulated camera behind the real V4L2 code, driven through the widgets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <map>
#include <memory>

#include "camera/camera_controls_dialog.h"
#include "camera/main_window.h"
#include "camera/options_dialog.h"
#include "capture/simulated_v4l2.h"
#include "capture/usb_class.h"
#include "capture/v4l2_controls.h"
#include "capture/video_image.h"
#include "common/files.h"
#include "settings/ini_settings.h"
#include "window_test_support.h"

namespace tl::camera {
namespace {

using window_test::SettingsFolder;
using window_test::WaitUntil;

const std::string kNode = "/dev/video0";
// The simulated camera by its vendor:product and serial; by its port in earlier versions.
const QString kSection = "Camera controls Simulated Camera 1209:0001 SIM0001";
const QString kPortSection = "Camera controls Simulated Camera usb-sim-0";

const capture::UdevProperties kUsbChanged = {{"ACTION", "add"},
                                             {"SUBSYSTEM", "usb"},
                                             {"DEVTYPE", "usb_device"},
                                             {"DEVNAME", "/dev/bus/usb/001/009"}};

class CameraControlsTest : public window_test::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        Driver().ResetControls(kNode);
    }
    void TearDown() override {
        // The simulated camera is shared by every test of the program.
        Driver().ResetControls(kNode);
        WindowTest::TearDown();
    }
    static capture::SimulatedV4l2& Driver() { return capture::SharedSimulatedDriver(); }
    static int Value(std::uint32_t id) { return Driver().ControlValue(kNode, id); }

    static QString IniText() {
        return QString::fromStdString(
            ReadFileBytes((SettingsFolder() + "/kxcamera/kxcamera.ini").toStdString()));
    }
    static void WriteIni(const QString& text) {
        QDir().mkpath(SettingsFolder() + "/kxcamera");
        QFile file(SettingsFolder() + "/kxcamera/kxcamera.ini");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    // Opens the dialog the way a user does: the first entry of the picture's menu.
    static TCameraControlsDialog* OpenFromPictureMenu(TForm1& form) {
        QWidget* picture = form.VideoPaintBox;
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                                picture->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(picture, &event);
        auto* menu = form.findChild<QMenu*>("picturemenu");
        EXPECT_NE(menu, nullptr);
        if (menu == nullptr) {
            return nullptr;
        }
        EXPECT_EQ(menu->actions().first()->text(), "Camera controls...");
        menu->actions().first()->trigger();
        menu->close();
        EXPECT_TRUE(form.cameraControlsDialog);
        return form.cameraControlsDialog;
    }

    template <class T>
    static T* Widget(QWidget* dialog, const QString& name) {
        auto* w = dialog->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }

    // The mean gray of the scene's dark table along the bottom of the shown picture.
    static double TableGray(const TForm1& form) {
        const Bitmap& b = form.lastbmp;
        double sum = 0;
        long n = 0;
        for (int y = b.Height() * 8 / 10; y < b.Height() * 95 / 100; ++y) {
            const std::uint8_t* row = b.ScanLine(y);
            for (int x = b.Width() / 20; x < b.Width() * 19 / 20; ++x, ++n) {
                sum += row[x * 3] + row[x * 3 + 1] + row[x * 3 + 2];
            }
        }
        return n == 0 ? 0 : sum / (3.0 * static_cast<double>(n));
    }

    // Answers the next question box (AskYesNo) with `button`; its text goes to `text`.
    static void AnswerNextQuestion(QMessageBox::StandardButton button, QString* text = nullptr) {
        window_test::OnNextModal([button, text](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            if (text != nullptr) {
                *text = box->text();
            }
            box->button(button)->click();
        });
    }

    // Waits until a picture the camera captured after now has been shown, and one more
    // frame after it: the conversions in flight may still hand over older pictures.
    static bool APictureCapturedLaterIsShown(TForm1& form) {
        const tl::capture::CaptureTime now = tl::capture::MonotonicNow();
        if (!WaitUntil([&] { return form.VideoImage->ShownFrameCaptureTime() > now; })) {
            return false;
        }
        const long long shown = form.FramesShown();
        return WaitUntil([&] { return form.FramesShown() > shown; });
    }
};

TEST_F(CameraControlsTest, TheDialogShowsTheControlsByClassAndOpeningItChangesNothing) {
    auto form = OpenWindow();
    std::map<std::uint32_t, int> before;
    for (std::uint32_t id :
         {V4L2_CID_BRIGHTNESS, V4L2_CID_CONTRAST, V4L2_CID_EXPOSURE_AUTO, V4L2_CID_FOCUS_AUTO,
          V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CID_WHITE_BALANCE_TEMPERATURE}) {
        before[id] = Value(id);
    }
    TCameraControlsDialog* dialog = OpenFromPictureMenu(*form);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "Camera controls");
    EXPECT_EQ(Widget<QGroupBox>(dialog, "user_controls")->title(), "User Controls");
    EXPECT_EQ(Widget<QGroupBox>(dialog, "camera_controls")->title(), "Camera Controls");
    // Each control as its type asks, in the group of its class.
    EXPECT_EQ(Widget<QSlider>(dialog, "brightness.slider")->parentWidget()->objectName(),
              "user_controls");
    EXPECT_EQ(Widget<QSpinBox>(dialog, "contrast.spin")->value(), 32);
    EXPECT_TRUE(Widget<QCheckBox>(dialog, "white_balance_automatic.check")->isChecked());
    auto* exposureMode = Widget<QComboBox>(dialog, "auto_exposure.combo");
    EXPECT_EQ(exposureMode->parentWidget()->objectName(), "camera_controls");
    ASSERT_EQ(exposureMode->count(), 2) << "only the menu entries the camera has";
    EXPECT_EQ(exposureMode->currentText(), "Aperture Priority Mode");
    EXPECT_EQ(Widget<QComboBox>(dialog, "power_line_frequency.combo")->currentText(), "50 Hz");
    EXPECT_NE(Widget<QPushButton>(dialog, "auto_focus_start.button"), nullptr);
    EXPECT_EQ(Widget<QLabel>(dialog, "auto_focus_status.value")->text(), "Idle");
    // Inactive while their automatic partner is on.
    EXPECT_FALSE(Widget<QSlider>(dialog, "exposure_time_absolute.slider")->isEnabled());
    EXPECT_FALSE(Widget<QSlider>(dialog, "white_balance_temperature.slider")->isEnabled());
    EXPECT_FALSE(Widget<QSlider>(dialog, "focus_absolute.slider")->isEnabled());
    EXPECT_TRUE(Widget<QSlider>(dialog, "brightness.slider")->isEnabled());

    dialog->closebtn->click();
    // Nothing waits to be set, and nothing posted is left: no write can come later.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(dialog->SetsPending());
    for (const auto& [id, value] : before) {
        EXPECT_EQ(Value(id), value) << id;
        EXPECT_EQ(Driver().ControlWrites(kNode, id), 0) << id;
    }
    form.reset();
    EXPECT_FALSE(IniText().contains("[Camera controls")) << IniText().toStdString();
}

TEST_F(CameraControlsTest, ASliderSetsTheCameraWhileItMovesRateLimitedAndThePictureFollows) {
    auto form = OpenWindow();
    const double grayBefore = TableGray(*form);
    form->ShowCameraControls();
    TCameraControlsDialog* dialog = form->cameraControlsDialog;
    ASSERT_NE(dialog, nullptr);
    auto* slider = Widget<QSlider>(dialog, "brightness.slider");
    slider->setSliderDown(true);
    // A quick drag: many values within one interval.
    for (int v = 1; v <= 40; ++v) {
        slider->setValue(v);
    }
    EXPECT_EQ(Value(V4L2_CID_BRIGHTNESS), 1) << "the first value goes at once";
    EXPECT_EQ(Driver().ControlWrites(kNode, V4L2_CID_BRIGHTNESS), 1);
    EXPECT_EQ(Widget<QSpinBox>(dialog, "brightness.spin")->value(), 40);
    ASSERT_TRUE(WaitUntil([] { return Value(V4L2_CID_BRIGHTNESS) == 40; }))
        << "the last value is always set";
    EXPECT_EQ(Driver().ControlWrites(kNode, V4L2_CID_BRIGHTNESS), 2);
    slider->setSliderDown(false);

    // The change shows in the live picture from the next picture the camera takes.
    ASSERT_TRUE(APictureCapturedLaterIsShown(*form));
    EXPECT_GT(TableGray(*form), grayBefore + 40) << grayBefore;
}

TEST_F(CameraControlsTest, InactiveControlsFollowTheirPartnerAndChangesByAnotherProgramAppear) {
    auto form = OpenWindow();
    form->ShowCameraControls();
    TCameraControlsDialog* dialog = form->cameraControlsDialog;
    ASSERT_NE(dialog, nullptr);
    auto* temperature = Widget<QSlider>(dialog, "white_balance_temperature.slider");
    ASSERT_FALSE(temperature->isEnabled());
    Widget<QCheckBox>(dialog, "white_balance_automatic.check")->click();
    EXPECT_EQ(Value(V4L2_CID_AUTO_WHITE_BALANCE), 0);
    EXPECT_TRUE(temperature->isEnabled());

    // Another program turns exposure manual and sets a value: the dialog shows it, with
    // the exposure time active, through the camera's events.
    const int other = Driver().Open(kNode, O_RDWR);
    ASSERT_GE(other, 0);
    std::int64_t applied = 0;
    ASSERT_EQ(capture::SetControlValue(Driver(), other, V4L2_CID_EXPOSURE_AUTO,
                                       V4L2_EXPOSURE_MANUAL, applied),
              capture::kOk);
    ASSERT_EQ(capture::SetControlValue(Driver(), other, V4L2_CID_EXPOSURE_ABSOLUTE, 900, applied),
              capture::kOk);
    ASSERT_EQ(capture::SetControlValue(Driver(), other, V4L2_CID_BRIGHTNESS, -20, applied),
              capture::kOk);
    auto* exposure = Widget<QSlider>(dialog, "exposure_time_absolute.slider");
    EXPECT_TRUE(WaitUntil([&] { return exposure->isEnabled() && exposure->value() == 900; }));
    EXPECT_EQ(Widget<QComboBox>(dialog, "auto_exposure.combo")->currentText(), "Manual Mode");
    EXPECT_TRUE(
        WaitUntil([&] { return Widget<QSpinBox>(dialog, "brightness.spin")->value() == -20; }));
    Driver().Close(other);

    // Only what the user did is kept: not the other program's values.
    form.reset();
    const QString ini = IniText();
    EXPECT_TRUE(ini.contains("[" + kSection + "]")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("white_balance_automatic=0"));
    EXPECT_FALSE(ini.contains("exposure")) << ini.toStdString();
    EXPECT_FALSE(ini.contains("brightness")) << ini.toStdString();
}

TEST_F(CameraControlsTest, DefaultsResetsEveryControlAndForgetsTheKeptValues) {
    auto form = OpenWindow();
    form->ShowCameraControls();
    TCameraControlsDialog* dialog = form->cameraControlsDialog;
    ASSERT_NE(dialog, nullptr);
    Widget<QSpinBox>(dialog, "brightness.spin")->setValue(30);
    Widget<QCheckBox>(dialog, "white_balance_automatic.check")->click();
    Widget<QSpinBox>(dialog, "white_balance_temperature.spin")->setValue(3000);
    auto* frequency = Widget<QComboBox>(dialog, "power_line_frequency.combo");
    frequency->setCurrentIndex(2);
    emit frequency->activated(2);
    EXPECT_EQ(Value(V4L2_CID_POWER_LINE_FREQUENCY), 2);
    EXPECT_EQ(Value(V4L2_CID_WHITE_BALANCE_TEMPERATURE), 3000);
    form->FlushKeptCameraControls();
    ASSERT_TRUE(IniText().contains("power_line_frequency=2"));

    // It asks first; "No" changes nothing.
    QString asked;
    AnswerNextQuestion(QMessageBox::No, &asked);
    dialog->defaultsbtn->click();
    EXPECT_EQ(asked, "Set every control of Simulated Camera to the camera's default?");
    EXPECT_EQ(Value(V4L2_CID_BRIGHTNESS), 30);
    form->FlushKeptCameraControls();
    ASSERT_TRUE(IniText().contains("power_line_frequency=2"));

    AnswerNextQuestion(QMessageBox::Yes);
    dialog->defaultsbtn->click();
    EXPECT_EQ(Value(V4L2_CID_BRIGHTNESS), 0);
    EXPECT_EQ(Value(V4L2_CID_POWER_LINE_FREQUENCY), 1);
    EXPECT_EQ(Value(V4L2_CID_AUTO_WHITE_BALANCE), 1);
    // The temperature was reset while it could still take a value.
    EXPECT_EQ(Value(V4L2_CID_WHITE_BALANCE_TEMPERATURE), 4600);
    EXPECT_EQ(Widget<QSpinBox>(dialog, "brightness.spin")->value(), 0);
    EXPECT_FALSE(Widget<QSlider>(dialog, "white_balance_temperature.slider")->isEnabled());
    form.reset();
    EXPECT_FALSE(IniText().contains("[Camera controls")) << IniText().toStdString();
}

TEST_F(CameraControlsTest, CameraErrorsAreSaidOnceAndTheDialogStaysUsable) {
    auto form = OpenWindow();
    form->ShowCameraControls();
    TCameraControlsDialog* dialog = form->cameraControlsDialog;
    ASSERT_NE(dialog, nullptr);
    Driver().FailControl(kNode, VIDIOC_S_EXT_CTRLS, V4L2_CID_BRIGHTNESS, EBUSY);
    auto* brightness = Widget<QSpinBox>(dialog, "brightness.spin");
    brightness->setValue(10);
    brightness->setValue(20);  // within the interval: set when it ends
    ASSERT_TRUE(dialog->SetsPending());
    ASSERT_TRUE(WaitUntil([&] { return !dialog->SetsPending(); }));
    const QString said = dialog->messagelabel->text();
    EXPECT_EQ(said.count("Brightness: the camera is busy with it (EBUSY)."), 1)
        << said.toStdString();
    // The spin box shows what the camera holds, not what was asked.
    EXPECT_EQ(brightness->value(), 0);
    Widget<QSpinBox>(dialog, "contrast.spin")->setValue(20);
    EXPECT_EQ(Value(V4L2_CID_CONTRAST), 20);
    EXPECT_TRUE(dialog->isVisible());
}

// Qt tells a window that a modal dialog blocks it with QEvent::WindowBlocked.
struct BlockWatcher : QObject {
    bool blocked = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::WindowBlocked) {
            blocked = true;
        }
        return false;
    }
};

TEST_F(CameraControlsTest, TheOptionsDialogOpensTheControlsBesideIt) {
    auto form = OpenWindow();
    form->ShowCameraControls();
    TCameraControlsDialog* dialog = form->cameraControlsDialog;
    ASSERT_NE(dialog, nullptr);
    dialog->hide();
    BlockWatcher watcher;
    dialog->installEventFilter(&watcher);
    bool shown = false;
    window_test::OnNextModal([&](QWidget* modal) {
        auto* options = qobject_cast<Toptionsform*>(modal);
        ASSERT_NE(options, nullptr);
        options->cameracontrolsbtn->click();
        shown = dialog->isVisible();
        options->reject();
    });
    form->OptionsbtnClick();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(watcher.blocked) << "the modal Options dialog must not block it";
    dialog->removeEventFilter(&watcher);
}

TEST_F(CameraControlsTest, KeptValuesComeBackAfterClosingAReplugAndAResolutionChange) {
    {
        auto form = OpenWindow();
        form->ShowCameraControls();
        TCameraControlsDialog* dialog = form->cameraControlsDialog;
        ASSERT_NE(dialog, nullptr);
        Widget<QSpinBox>(dialog, "brightness.spin")->setValue(40);
        auto* mode = Widget<QComboBox>(dialog, "auto_exposure.combo");
        const int manual = mode->findText("Manual Mode");
        mode->setCurrentIndex(manual);
        emit mode->activated(manual);
        Widget<QSpinBox>(dialog, "exposure_time_absolute.spin")->setValue(400);
        EXPECT_EQ(Value(V4L2_CID_EXPOSURE_ABSOLUTE), 400);
    }
    // The camera forgets (a power cycle); the program does not.
    Driver().ResetControls(kNode);
    auto form = OpenWindow();
    EXPECT_EQ(Value(V4L2_CID_BRIGHTNESS), 40);
    EXPECT_EQ(Value(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
    EXPECT_EQ(Value(V4L2_CID_EXPOSURE_ABSOLUTE), 400);

    // A resolution change on a camera that resets its controls when its format changes.
    Driver().ResetControls(kNode);
    const int other =
        form->resolutionscb->findText("640*480  (YUY2)") == form->resolutionscb->currentIndex()
            ? form->resolutionscb->findText("1280*720  (MJPG)")
            : form->resolutionscb->findText("640*480  (YUY2)");
    ASSERT_GE(other, 0);
    form->resolutionscb->setCurrentIndex(other);
    form->resolutionscbChange();
    EXPECT_EQ(Value(V4L2_CID_BRIGHTNESS), 40);
    EXPECT_EQ(Value(V4L2_CID_EXPOSURE_ABSOLUTE), 400);

    // Unplugged and plugged in again: a new device with its defaults.
    Driver().Unplug(kNode);
    form->USB->DeviceChanged(kUsbChanged);
    Driver().AddDevice(capture::SimulatedV4l2::SimulatedCameraSpec(), 0);
    form->USB->DeviceChanged(kUsbChanged);
    ASSERT_TRUE(WaitUntil([&] { return Value(V4L2_CID_BRIGHTNESS) == 40; }));
    EXPECT_EQ(Value(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
    EXPECT_EQ(Value(V4L2_CID_EXPOSURE_ABSOLUTE), 400);
    const long long shown = form->FramesShown();
    EXPECT_TRUE(WaitUntil([&] { return form->FramesShown() > shown + 2; }));
}

TEST_F(CameraControlsTest, ValuesWrittenInTheFileChangeThePictureAndGarbageIsSkipped) {
    WriteIni(
        "[Camera controls Other Camera usb-9]\n"
        "brightness=5\n"
        "[" +
        kSection +
        "]\n"
        "brightness=abc\n"
        "contrast=20\n"
        "gain=999\n"
        "exposure_absolute=1000\n"
        "exposure_auto=1\n"
        "focus_absolute=\n"
        "power_line_frequency=7\n");
    auto form = OpenWindow();
    EXPECT_EQ(Value(V4L2_CID_BRIGHTNESS), 0) << "garbage left alone";
    EXPECT_EQ(Value(V4L2_CID_CONTRAST), 20);
    EXPECT_EQ(Value(V4L2_CID_GAIN), 0);
    EXPECT_EQ(Value(V4L2_CID_POWER_LINE_FREQUENCY), 1);
    // Older names, and the exposure time set after its mode, whatever the file's order.
    EXPECT_EQ(Value(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
    EXPECT_EQ(Value(V4L2_CID_EXPOSURE_ABSOLUTE), 1000);
    // A long exposure: the dark table turns bright.
    ASSERT_TRUE(APictureCapturedLaterIsShown(*form));
    EXPECT_GT(TableGray(*form), 200);
    // What the camera would not take is said once in the status bar.
    auto* notice = form->findChild<QLabel*>("sbNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().contains("gain=999")) << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains("power_line_frequency=7"));
    notice->clear();
    form->resolutionscbChange();
    EXPECT_TRUE(notice->text().isEmpty()) << notice->text().toStdString();
    form.reset();
    const QString ini = IniText();
    EXPECT_TRUE(ini.contains("[Camera controls Other Camera usb-9]\nbrightness=5"))
        << ini.toStdString();
    EXPECT_TRUE(ini.contains("brightness=abc"));
}

// Enter in a field sets that field and nothing else: no button of the window is pressed.
TEST_F(CameraControlsTest, EnterInAnyFieldSetsOnlyThatField) {
    auto form = OpenWindow();
    form->ShowCameraControls();
    TCameraControlsDialog* dialog = form->cameraControlsDialog;
    ASSERT_NE(dialog, nullptr);
    QApplication::setActiveWindow(dialog);
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
    }
    Widget<QSpinBox>(dialog, "saturation.spin")->setValue(100);
    form->FlushKeptCameraControls();

    auto* brightness = Widget<QSpinBox>(dialog, "brightness.spin");
    brightness->setFocus();
    brightness->selectAll();
    QTest::keyClicks(brightness, "20");
    QTest::keyClick(brightness, Qt::Key_Return);
    EXPECT_EQ(Value(V4L2_CID_BRIGHTNESS), 20);
    // Enter on a check box, a closed list and a slider.
    QTest::keyClick(Widget<QCheckBox>(dialog, "white_balance_automatic.check"), Qt::Key_Return);
    QTest::keyClick(Widget<QComboBox>(dialog, "power_line_frequency.combo"), Qt::Key_Enter);
    QTest::keyClick(Widget<QSlider>(dialog, "contrast.slider"), Qt::Key_Return);
    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return !dialog->SetsPending(); }));
    EXPECT_EQ(Value(V4L2_CID_SATURATION), 100);
    EXPECT_EQ(Value(V4L2_CID_BRIGHTNESS), 20);
    EXPECT_EQ(Value(V4L2_CID_POWER_LINE_FREQUENCY), 1);
    EXPECT_TRUE(dialog->isVisible());
    form->FlushKeptCameraControls();
    const QString ini = IniText();
    EXPECT_TRUE(ini.contains("saturation=100")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("brightness=20")) << ini.toStdString();
}

// A value kept for a control that an automatic mode sets is not sent (the camera would
// refuse it) and stays kept; once the mode is manual it is set again.
TEST_F(CameraControlsTest, KeptValuesOfInactiveControlsWaitForTheirModeUnsaid) {
    WriteIni("[" + kSection +
             "]\n"
             "auto_exposure=3\n"
             "exposure_time_absolute=400\n"
             "white_balance_temperature=3000\n"
             "brightness=12\n");
    auto form = OpenWindow();
    auto* notice = form->findChild<QLabel*>("sbNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(Value(V4L2_CID_BRIGHTNESS), 12);
    EXPECT_EQ(Value(V4L2_CID_EXPOSURE_ABSOLUTE), 250);
    EXPECT_EQ(Driver().ControlWrites(kNode, V4L2_CID_EXPOSURE_ABSOLUTE), 0);
    EXPECT_EQ(Driver().ControlWrites(kNode, V4L2_CID_WHITE_BALANCE_TEMPERATURE), 0);
    form->resolutionscbChange();
    EXPECT_TRUE(notice->text().isEmpty()) << notice->text().toStdString();

    // "Defaults" with the camera in automatic modes: nothing refused, nothing said.
    form->ShowCameraControls();
    TCameraControlsDialog* dialog = form->cameraControlsDialog;
    ASSERT_NE(dialog, nullptr);
    AnswerNextQuestion(QMessageBox::Yes);
    dialog->defaultsbtn->click();
    EXPECT_EQ(Value(V4L2_CID_BRIGHTNESS), 0);
    EXPECT_TRUE(dialog->messagelabel->text().isEmpty())
        << dialog->messagelabel->text().toStdString();
    EXPECT_EQ(Driver().ControlWrites(kNode, V4L2_CID_EXPOSURE_ABSOLUTE), 0);

    // Kept again, and the user turns exposure manual: the kept time is set with it at
    // the next start of the stream.
    form.reset();
    WriteIni("[" + kSection + "]\nauto_exposure=3\nexposure_time_absolute=400\n");
    form = OpenWindow();
    form->ShowCameraControls();
    dialog = form->cameraControlsDialog;
    auto* mode = Widget<QComboBox>(dialog, "auto_exposure.combo");
    const int manual = mode->findText("Manual Mode");
    mode->setCurrentIndex(manual);
    emit mode->activated(manual);
    Driver().ResetControls(kNode);
    form->resolutionscbChange();
    EXPECT_EQ(Value(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
    EXPECT_EQ(Value(V4L2_CID_EXPOSURE_ABSOLUTE), 400);
    notice = form->findChild<QLabel*>("sbNotice");
    EXPECT_TRUE(notice->text().isEmpty()) << notice->text().toStdString();
}

// A camera that refuses sets while it streams takes the kept values just before.
TEST_F(CameraControlsTest, KeptValuesAreSetBeforeTheStreamStartsAsWellAsAfter) {
    WriteIni("[" + kSection + "]\nbrightness=25\ncontrast=20\n");
    Driver().BusyWhileStreaming(kNode, V4L2_CID_BRIGHTNESS);
    auto form = OpenWindow();
    EXPECT_EQ(Value(V4L2_CID_BRIGHTNESS), 25);
    EXPECT_EQ(Value(V4L2_CID_CONTRAST), 20);
    auto* notice = form->findChild<QLabel*>("sbNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().isEmpty()) << notice->text().toStdString();
    // And after a format change.
    Driver().ResetControls(kNode);
    Driver().BusyWhileStreaming(kNode, V4L2_CID_BRIGHTNESS);
    form->resolutionscbChange();
    EXPECT_EQ(Value(V4L2_CID_BRIGHTNESS), 25);
    EXPECT_TRUE(notice->text().isEmpty()) << notice->text().toStdString();
}

// Controls that run a motor are set while the slider is held and stopped when it is let
// go; they are never kept nor set at a start of the stream.
TEST_F(CameraControlsTest, MotorsRunWhileHeldSpringBackAndAreNeverKept) {
    WriteIni("[" + kSection + "]\npan_speed=5\nzoom_continuous=3\n");
    auto form = OpenWindow();
    EXPECT_EQ(Driver().ControlWrites(kNode, V4L2_CID_PAN_SPEED), 0);
    EXPECT_EQ(Driver().ControlWrites(kNode, V4L2_CID_ZOOM_CONTINUOUS), 0);
    form->ShowCameraControls();
    TCameraControlsDialog* dialog = form->cameraControlsDialog;
    ASSERT_NE(dialog, nullptr);
    auto* zoom = Widget<QSlider>(dialog, "zoom_continuous.slider");
    zoom->setSliderDown(true);
    zoom->setValue(5);
    EXPECT_EQ(Value(V4L2_CID_ZOOM_CONTINUOUS), 5);
    zoom->setSliderDown(false);
    EXPECT_EQ(zoom->value(), 0);
    EXPECT_EQ(Widget<QSpinBox>(dialog, "zoom_continuous.spin")->value(), 0);
    EXPECT_EQ(Value(V4L2_CID_ZOOM_CONTINUOUS), 0);
    form.reset();
    const QString ini = IniText();
    EXPECT_FALSE(ini.contains("zoom_continuous=5")) << ini.toStdString();
    EXPECT_FALSE(ini.contains("zoom_continuous=0")) << ini.toStdString();
}

// Focus moves in steps of 5: what the camera made of a dragged value is shown and kept.
TEST_F(CameraControlsTest, AfterADragTheBoxShowsWhatTheCameraRoundedTo) {
    auto form = OpenWindow();
    form->ShowCameraControls();
    TCameraControlsDialog* dialog = form->cameraControlsDialog;
    ASSERT_NE(dialog, nullptr);
    Widget<QCheckBox>(dialog, "focus_automatic_continuous.check")->click();
    auto* focus = Widget<QSlider>(dialog, "focus_absolute.slider");
    ASSERT_TRUE(focus->isEnabled());
    focus->setSliderDown(true);
    focus->setValue(122);
    EXPECT_EQ(Value(V4L2_CID_FOCUS_ABSOLUTE), 120);
    focus->setSliderDown(false);
    EXPECT_EQ(Widget<QSpinBox>(dialog, "focus_absolute.spin")->value(), 120);
    EXPECT_EQ(focus->value(), 120);
    // Typed: the same.
    Widget<QSpinBox>(dialog, "focus_absolute.spin")->setValue(148);
    // The set goes out within one interval; under a sanitizer, on a busy machine, later.
    WaitUntil([&] { return Widget<QSpinBox>(dialog, "focus_absolute.spin")->value() != 148; });
    EXPECT_EQ(Widget<QSpinBox>(dialog, "focus_absolute.spin")->value(), 150);
    form.reset();
    EXPECT_TRUE(IniText().contains("focus_absolute=150")) << IniText().toStdString();
}

// What the camera changes by itself sends no event: the visible dialog reads it.
TEST_F(CameraControlsTest, ValuesTheCameraChangesByItselfAppearWhileTheDialogIsVisible) {
    auto form = OpenWindow();
    form->ShowCameraControls();
    TCameraControlsDialog* dialog = form->cameraControlsDialog;
    ASSERT_NE(dialog, nullptr);
    auto* exposure = Widget<QSpinBox>(dialog, "exposure_time_absolute.spin");
    ASSERT_FALSE(exposure->isEnabled());
    Driver().AdjustControl(kNode, V4L2_CID_EXPOSURE_ABSOLUTE, 612);
    EXPECT_TRUE(WaitUntil([&] { return exposure->value() == 612; }));
    // The focus status is volatile and says its bits by name.
    Driver().AdjustControl(kNode, V4L2_CID_AUTO_FOCUS_STATUS, V4L2_AUTO_FOCUS_STATUS_BUSY);
    auto* status = Widget<QLabel>(dialog, "auto_focus_status.value");
    EXPECT_TRUE(WaitUntil([&] { return status->text() == "Busy"; }))
        << status->text().toStdString();
    // A value the user set is not a value the camera changed: not kept.
    form.reset();
    EXPECT_FALSE(IniText().contains("exposure")) << IniText().toStdString();
}

// The dialog opens inside the screen's available area, its buttons reachable, and beside
// the camera window where there is room.
TEST_F(CameraControlsTest, TheDialogFitsTheScreenBesideTheWindow) {
    auto form = OpenWindow();
    const QRect area = form->screen()->availableGeometry();
    form->ShowCameraControls();
    TCameraControlsDialog* dialog = form->cameraControlsDialog;
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(area.contains(dialog->frameGeometry()))
        << area.width() << "x" << area.height() << " vs " << dialog->frameGeometry().width() << "x"
        << dialog->frameGeometry().height();
    for (QPushButton* b : {dialog->defaultsbtn, dialog->closebtn}) {
        const QRect r(b->mapToGlobal(QPoint(0, 0)), b->size());
        EXPECT_TRUE(area.contains(r)) << b->objectName().toStdString();
    }
    // With room beside the window it is not over the picture.
    form->ShowCameraControls();
    dialog->hide();
    form->resize(form->minimumSize());
    form->move(area.topLeft());
    dialog->PlaceBeside(form.get());
    const QRect picture(form->VideoPaintBox->mapToGlobal(QPoint(0, 0)),
                        form->VideoPaintBox->size());
    if (area.width() - form->frameGeometry().width() >= dialog->frameGeometry().width()) {
        EXPECT_FALSE(dialog->frameGeometry().intersects(picture));
    }
    EXPECT_TRUE(area.contains(dialog->frameGeometry()));
}

// The camera is known by its serial: its values follow it to another port, and values
// kept under the port by earlier versions are taken over once.
TEST_F(CameraControlsTest, KeptValuesFollowTheCameraAndTheOldSectionIsTakenOverOnce) {
    WriteIni("[" + kPortSection + "]\nbrightness=33\n");
    {
        auto form = OpenWindow();
        EXPECT_EQ(Value(V4L2_CID_BRIGHTNESS), 33);
    }
    QString ini = IniText();
    EXPECT_TRUE(ini.contains("[" + kSection + "]\nbrightness=33")) << ini.toStdString();
    EXPECT_FALSE(ini.contains(kPortSection)) << ini.toStdString();

    // Moved to another port.
    Driver().Unplug(kNode);
    const std::string moved = Driver().AddDevice(capture::SimulatedV4l2::SimulatedCameraSpec(), 5);
    {
        auto form = OpenWindow();
        EXPECT_EQ(Driver().ControlValue(moved, V4L2_CID_BRIGHTNESS), 33);
    }
    Driver().Unplug(moved);
    Driver().AddDevice(capture::SimulatedV4l2::SimulatedCameraSpec(), 0);
    Driver().ResetControls(kNode);
}

// Two cameras that give the same serial keep their values by their port.
TEST_F(CameraControlsTest, CamerasSharingASerialAreKeptByTheirPort) {
    capture::CameraIdentity identity;
    identity.card = "Cam";
    identity.busInfo = "usb-1";
    identity.usbId = "046d:0825";
    identity.serial = "0001";
    EXPECT_EQ(CameraControlsSection(identity), "Camera controls Cam 046d:0825 0001");
    identity.serialShared = true;
    EXPECT_EQ(CameraControlsSection(identity), "Camera controls Cam usb-1");
    identity.serialShared = false;
    identity.serial.clear();
    EXPECT_EQ(CameraControlsSection(identity), "Camera controls Cam usb-1");
    identity.serial = "x]y";
    EXPECT_EQ(CameraControlsSection(identity), "Camera controls Cam 046d:0825 x)y");

    // Two on the simulated driver: each has a section of its own.
    const std::string twin = Driver().AddDevice(capture::SimulatedV4l2::SimulatedCameraSpec());
    {
        auto form = OpenWindow();
        form->ShowCameraControls();
        Widget<QSpinBox>(form->cameraControlsDialog, "brightness.spin")->setValue(7);
    }
    Driver().Unplug(twin);
    const QString ini = IniText();
    EXPECT_TRUE(ini.contains("[" + kPortSection + "]\nbrightness=7")) << ini.toStdString();
}

// A row's context menu sets that control's default.
TEST_F(CameraControlsTest, ResetInARowsMenuSetsThatControlsDefault) {
    auto form = OpenWindow();
    form->ShowCameraControls();
    TCameraControlsDialog* dialog = form->cameraControlsDialog;
    ASSERT_NE(dialog, nullptr);
    Widget<QSpinBox>(dialog, "brightness.spin")->setValue(30);
    Widget<QSpinBox>(dialog, "contrast.spin")->setValue(10);
    auto* label = Widget<QLabel>(dialog, "brightness.label");
    emit label->customContextMenuRequested(QPoint(2, 2));
    auto* menu = dialog->findChild<QMenu*>("controlmenu");
    ASSERT_NE(menu, nullptr);
    auto* reset = menu->findChild<QAction*>("resetaction");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->text(), "Reset");
    reset->trigger();
    menu->close();
    EXPECT_EQ(Value(V4L2_CID_BRIGHTNESS), 0);
    EXPECT_EQ(Widget<QSpinBox>(dialog, "brightness.spin")->value(), 0);
    EXPECT_EQ(Value(V4L2_CID_CONTRAST), 10);
    form.reset();
    EXPECT_TRUE(IniText().contains("brightness=0")) << IniText().toStdString();
}

}  // namespace
}  // namespace tl::camera
