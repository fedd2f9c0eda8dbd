#pragma once

// Running the Qt event loop in a test until something holds.

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <functional>

#include "support/wait_scale.h"

namespace tl::testing {

// Runs the event loop until `condition` holds or `timeoutMs` (stretched) have
// passed, and tells whether it holds. A real event loop that blocks between events,
// unlike a loop of processEvents calls, is what lets a capture thread see the GUI thread
// idle and hand it frames; the condition is checked every 5 ms.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (condition()) {
            loop.quit();
        }
    });
    QTimer::singleShot(Stretched(std::chrono::milliseconds(timeoutMs)), &loop, &QEventLoop::quit);
    poll.start(5);
    if (!condition()) {
        loop.exec();
    }
    return condition();
}

}  // namespace tl::testing
