#pragma once

// Running the Qt event loop in a test until something holds.

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <functional>

namespace tl::testing {

// The thread sanitizer runs this project's code five to fifteen times slower (the 4K
// pictures' decoding and effects most of all): what a test waits for takes that much
// longer, and so may the wait.
#if defined(__SANITIZE_THREAD__)
constexpr int kWaitScale = 4;
#else
constexpr int kWaitScale = 1;
#endif

// Runs the event loop until `condition` holds or `timeoutMs` (times kWaitScale) have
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
    QTimer::singleShot(timeoutMs * kWaitScale, &loop, &QEventLoop::quit);
    poll.start(5);
    if (!condition()) {
        loop.exec();
    }
    return condition();
}

}  // namespace tl::testing
