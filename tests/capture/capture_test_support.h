#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tl::capture::testing {

// Waits for a condition that real threads bring about. The deadline only keeps a
// broken build from hanging; no test asserts how fast anything happens.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tl::capture::testing
