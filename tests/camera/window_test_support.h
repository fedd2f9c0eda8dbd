#pragma once

// What the camera window tests share: running the event loop until something holds, and
// answering a modal dialog.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "camera/main_window.h"
#include "capture/capture_framework.h"
#include "common/qt/folders.h"
#include "support/temp_dir.h"

namespace tl::camera::window_test {

inline QString SettingsFolder() {
    return QString::fromStdString(AppDataFolder()) + "/KestrinSoftware";
}

// Runs the event loop until `condition` holds. A real event loop that blocks between
// events, unlike a loop of processEvents calls, is what lets the capture front end see
// the GUI thread idle and hand it frames.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (condition()) {
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(10);
    if (!condition()) {
        loop.exec();
    }
    return condition();
}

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
