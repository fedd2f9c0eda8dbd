#pragma once

// What the camera window tests share: running the event loop until something holds, and
// answering a modal dialog.

#include <QApplication>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "common/qt/folders.h"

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

}  // namespace tl::camera::window_test
