#pragma once

// What the camera window tests share: running the event loop until something holds, and
// answering a modal dialog.

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "camera/main_window.h"
#include "capture/capture_framework.h"
#include "capture/video_image.h"
#include "common/qt/folders.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tl::camera::window_test {

inline QString SettingsFolder() {
    return QString::fromStdString(AppDataFolder()) + "/KestrinSoftware";
}

using tl::testing::WaitUntil;

// PATH for the life of the object: where the window looks for ffmpeg at a first start.
class ScopedPath {
  public:
    explicit ScopedPath(const std::string& path) : old_(qgetenv("PATH")) {
        qputenv("PATH", QByteArray::fromStdString(path));
    }
    ~ScopedPath() { qputenv("PATH", old_); }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

  private:
    QByteArray old_;
};

// Runs `action` on the next modal dialog once the event loop shows it.
inline void OnNextModal(std::function<void(QWidget*)> action) {
    QTimer::singleShot(0, [action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            ADD_FAILURE() << "no modal dialog";
            return;
        }
        action(modal);
    });
}

// Sets the window's camera to an exposure mode, and for manual exposure to `time` (in
// 100 us): at 666 (66.6 ms) the simulated camera slows to 15 frames a second, as a
// webcam does in low light.
inline void SetExposure(TForm1& form, std::int64_t mode, std::int64_t time = 0) {
    std::int64_t applied = 0;
    ASSERT_EQ(form.VideoImage->SetCameraControl(V4L2_CID_EXPOSURE_AUTO, mode, applied), 0);
    if (mode == V4L2_EXPOSURE_MANUAL) {
        ASSERT_EQ(form.VideoImage->SetCameraControl(V4L2_CID_EXPOSURE_ABSOLUTE, time, applied), 0);
    }
}

// Windows on the simulated camera, each test with settings, pictures and videos of its
// own.
class WindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { capture::EnableSimulatedCamera(); }
    void SetUp() override { QDir(SettingsFolder()).removeRecursively(); }
    void TearDown() override { QDir(SettingsFolder()).removeRecursively(); }

    // A window that has opened the simulated camera and shown a few frames; `prepare`
    // runs before it is shown.
    std::unique_ptr<TForm1> OpenWindow(const std::function<void(TForm1&)>& prepare = {}) {
        auto form = std::make_unique<TForm1>();
        form->ImagesFolder = pictures.Path().string();
        form->VideosFolder = videos.Path().string();
        // A first start takes the ffmpeg on the PATH; these windows record streams unless
        // a test chooses an ffmpeg.
        form->ffmpeg.clear();
        if (prepare) {
            prepare(*form);
        }
        form->show();
        EXPECT_TRUE(WaitUntil([&] { return form->FramesShown() >= 3; }));
        return form;
    }

    tl::testing::TempDir pictures;
    tl::testing::TempDir videos;
};

}  // namespace tl::camera::window_test
