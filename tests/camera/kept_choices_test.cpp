// What the camera window finds again at its next start: the ffmpeg of a first start, the
// camera with its resolution, the picture's switches, the zoom and the snapshot delay;
// and the lists that show their whole texts.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "camera/main_window.h"
#include "camera/options_dialog.h"
#include "capture/video_image.h"
#include "common/files.h"
#include "support/temp_dir.h"
#include "window_test_support.h"

namespace tl::camera {
namespace {

using window_test::OnNextModal;
using window_test::ScopedPath;
using window_test::SettingsFolder;
using window_test::WaitUntil;

// Goes to the settings file directly, apart from the window: a test plants the text that the next
// start finds, or reads what a start or a close has left behind.
class KeptChoicesTest : public window_test::WindowTest {
  protected:
    static std::string IniPath() {
        return (SettingsFolder() + "/kxcamera/kxcamera.ini").toStdString();
    }
    // The folder is made first because a case may have just removed it, and an ofstream creates no
    // folders. The temporary stream closes at the end of its statement, so the text is in the file
    // before a form is built.
    static void WriteIni(const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(IniPath()).parent_path());
        std::ofstream(IniPath()) << text;
    }
    static std::string IniText() { return ReadFileBytes(IniPath()); }
};

TEST_F(KeptChoicesTest, AFirstStartTakesTheFfmpegOnThePathAndAKeptKeyStaysAsItIs) {
    tl::testing::TempDir bin;
    bin.Touch("ffmpeg", "#!/bin/sh\n");
    tl::testing::TempDir plain;  // an "ffmpeg" that cannot be run is no ffmpeg
    plain.Touch("ffmpeg", "#!/bin/sh\n");
    // Only the copy in bin is made executable here, which is the one difference between the two
    // folders.
    std::filesystem::permissions(bin / "ffmpeg", std::filesystem::perms::owner_all);
    struct Case {
        const char* name;
        std::optional<std::string> ini;  // nothing: no settings file
        std::string path;
        std::string ffmpeg;
    };
    // A key that is missing and a key that is empty are different cases: without the key the PATH
    // is searched, while "FFMpegLocation=" stays empty even with a runnable ffmpeg on the PATH.
    // The last case spells the key in lower case and must still be found.
    const Case cases[] = {
        {"no settings file", std::nullopt, bin.Path().string(), bin / "ffmpeg"},
        {"a file without the key", "[Settings]\nMotionSensitivity=40\n", bin.Path().string(),
         bin / "ffmpeg"},
        {"not executable", std::nullopt, plain.Path().string(), ""},
        {"none on the PATH", std::nullopt, "/nonexistent", ""},
        {"cleared by the user", "[Settings]\nFFMpegLocation=\n", bin.Path().string(), ""},
        {"chosen by the user", "[Settings]\nffmpeglocation=/opt/ff/ffmpeg\n", bin.Path().string(),
         "/opt/ff/ffmpeg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the key written by the case before would decide the result.
        QDir(SettingsFolder()).removeRecursively();
        if (c.ini) {
            WriteIni(*c.ini);
        }
        {
            // Declared before the form, so it outlives it. The block ends the first form before
            // the second start begins.
            const ScopedPath path(c.path);
            TForm1 form;
            EXPECT_EQ(form.ffmpeg, c.ffmpeg);
        }
        // Written back as found: the next start keeps it whatever the PATH holds then.
        const ScopedPath path(bin.Path().string());
        // In the case "none on the PATH" this start could find bin's ffmpeg, yet it must still
        // come up with "", so the first start has to have stored the empty choice.
        TForm1 next;
        EXPECT_EQ(next.ffmpeg, c.ffmpeg);
    }
}

TEST_F(KeptChoicesTest, ResolutionSwitchesZoomAndDelayComeBackAfterARestart) {
    std::string identity;  // the name of the camera's section of kept controls
    {
        auto form = OpenWindow();
        ASSERT_EQ(form->resolutionscb->currentText(), "3840*2160  (MJPG)");  // first start
        const int hd = form->resolutionscb->findText("1280*720  (MJPG)");
        ASSERT_GE(hd, 0);
        form->resolutionscb->setCurrentIndex(hd);
        // The index is set from code, so the change handler is called by hand.
        form->resolutionscbChange();
        // The new size counts only once a picture 1280 wide has arrived; the list's text alone
        // would not show that the camera switched.
        ASSERT_TRUE(WaitUntil([&] { return form->lastbmp.Width() == 1280; }));
        form->mirrorcb->click();
        form->sharpencb->click();
        form->zoomtrack->setValue(5);
        // Set up before the click below, because the modal dialog holds that call until it is
        // closed, here by its OK button.
        OnNextModal([](QWidget* w) {
            auto* d = qobject_cast<Toptionsform*>(w);
            ASSERT_NE(d, nullptr);
            d->snaptimerse->setValue(3);
            d->okbtn->click();
        });
        form->OptionsbtnClick();
        identity = form->keptCamera.toStdString();
        form->close();
    }
    ASSERT_FALSE(identity.empty());
    // The line breaks around the entry pin the whole key and the whole value: "Camera=" cannot
    // match the tail of a longer key, and below "Zoom=5" cannot match "Zoom=50".
    const std::string ini = IniText();
    EXPECT_NE(ini.find("\nCamera=" + identity + "\n"), std::string::npos) << ini;
    for (const char* key :
         {"CameraName=Simulated Camera\n", "Resolution=1280*720  (MJPG)\n", "Mirror=1\n",
          "Grayscale=0\n", "Sharpen=1\n", "Zoom=5\n", "SnapshotDelay=3\n"}) {
        EXPECT_NE(ini.find(key), std::string::npos) << key << "\n" << ini;
    }
    // Beside the options, after them.
    EXPECT_LT(ini.find("OutputFrameRate="), ini.find("Mirror="));

    // The first window is gone by now, so these values can only come from what it stored.
    auto form = OpenWindow();
    EXPECT_EQ(form->camerascb->currentText(), "Simulated Camera");
    EXPECT_EQ(form->resolutionscb->currentText(), "1280*720  (MJPG)");
    EXPECT_EQ(form->VideoImage->VideoWidth(), 1280);
    EXPECT_EQ(form->VideoImage->VideoHeight(), 720);
    EXPECT_TRUE(form->mirrorcb->isChecked());
    EXPECT_FALSE(form->grayscalecb->isChecked());
    EXPECT_TRUE(form->sharpencb->isChecked());
    EXPECT_EQ(form->zoomtrack->value(), 5);
    // Slider position 5 stands for a factor of 1.5, compared with a tolerance because it is a
    // float.
    EXPECT_NEAR(form->zoomamt, 1.5f, 1e-6f);
    EXPECT_EQ(form->snapshotdelay, 3);
}

// The kept resolution is the kept camera's: another camera, or a resolution the camera
// no longer offers, gets the preferred one as at a first start.
TEST_F(KeptChoicesTest, TheKeptResolutionNeedsTheKeptCameraAndItsOffer) {
    QString identity;
    {
        auto form = OpenWindow();
        identity = form->keptCamera;
        form->close();
    }
    ASSERT_FALSE(identity.isEmpty());
    struct Case {
        QString camera;
        const char* resolution;
        const char* expected;
    };
    // The second case keeps the camera's name and a resolution that is on offer and changes only
    // the identity, so a matching name is not enough. The third has the right camera but a size it
    // does not offer.
    const Case cases[] = {
        {identity, "640*480  (YUY2)", "640*480  (YUY2)"},
        {"Camera controls Other Camera usb-0000:00:14.0-9", "640*480  (YUY2)", "3840*2160  (MJPG)"},
        {identity, "1234*567  (MJPG)", "3840*2160  (MJPG)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera.toStdString() + " / " + c.resolution);
        QDir(SettingsFolder()).removeRecursively();
        WriteIni("[Settings]\nCamera=" + c.camera.toStdString() +
                 "\nCameraName=Simulated Camera\nResolution=" + c.resolution + "\n");
        auto form = OpenWindow();
        EXPECT_EQ(form->resolutionscb->currentText(), c.expected);
        // Closed before the file is read. In the third case the file then holds 3840*2160 in place
        // of 1234*567; in the second it still holds 640*480.
        form->close();
        // A camera that is not the kept one leaves the kept choice alone.
        EXPECT_NE(IniText().find("Resolution=" +
                                 std::string(c.camera == identity ? c.expected : c.resolution)),
                  std::string::npos)
            << IniText();
    }
}

TEST_F(KeptChoicesTest, TheListsShowTheirWholeTexts) {
    // At a desktop's much larger font the entries are wider than the lists can grow.
    auto form = OpenWindow([](TForm1& f) {
        QFont large = f.font();
        large.setPixelSize(40);
        f.setFont(large);
    });
    EXPECT_EQ(form->camerascb->toolTip(), "Select camera\nSimulated Camera");
    EXPECT_EQ(form->resolutionscb->toolTip(), "Select resolution\n3840*2160  (MJPG)");
    for (QComboBox* list : {form->camerascb, form->resolutionscb}) {
        SCOPED_TRACE(list->objectName().toStdString());
        QAbstractItemView* view = list->view();
        // Measured in the popup's own font, which is the one its entries are drawn in.
        const QFontMetrics metrics(view->font());
        int longest = 0;
        for (int i = 0; i < list->count(); ++i) {
            longest = std::max(longest, metrics.horizontalAdvance(list->itemText(i)));
        }
        // The check below proves something only if the widest entry does not fit the closed list.
        ASSERT_GT(longest, list->width());
        list->showPopup();
        ASSERT_TRUE(view->isVisible());
        // The viewport leaves out the frame and any scroll bar, so this is the width the texts
        // really get.
        EXPECT_GE(view->viewport()->width(), longest);
        EXPECT_GE(view->window()->width(), list->width());
        list->hidePopup();
    }
    // If the entry were missing, findText would give -1, which clears the selection, and the tool
    // tip check below would fail.
    const int small = form->resolutionscb->findText("640*480  (YUY2)");
    form->resolutionscb->setCurrentIndex(small);
    form->resolutionscbChange();
    EXPECT_EQ(form->resolutionscb->toolTip(), "Select resolution\n640*480  (YUY2)");
}

}  // namespace
}  // namespace tl::camera
