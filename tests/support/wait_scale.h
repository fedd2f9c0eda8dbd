#pragma once

// How long a test may wait for what the program's threads, a server or a child process
// bring about. Every wait in the tests takes its limit from here, so that a slow build
// stretches all of them alike; no limit is a measure of speed (speed lives in bench/).

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace tl::testing {

// The thread sanitizer runs this project's code five to fifteen times slower (the 4K
// pictures' decoding and effects most of all), the address sanitizer about two to three
// times: what a test waits for takes that much longer, and so may the wait.
#if defined(__SANITIZE_THREAD__)
constexpr int kWaitScale = 4;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kWaitScale = 2;
#else
constexpr int kWaitScale = 1;
#endif

// When this test program started: ctest's timeout for it counts from here.
inline const std::chrono::steady_clock::time_point kProgramStart = std::chrono::steady_clock::now();

// A wait's limit for this build. Under ctest (which passes its timeout for the test in
// TL_TEST_TIMEOUT_SECONDS) no wait runs past 15 s before that timeout, so that a wait
// that fails says what it waited for instead of the program being killed for its time.
inline std::chrono::milliseconds Stretched(std::chrono::milliseconds limit) {
    using std::chrono::milliseconds;
    limit *= kWaitScale;
    static const long timeoutSeconds = [] {
        const char* text = std::getenv("TL_TEST_TIMEOUT_SECONDS");
        return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
    }();
    if (timeoutSeconds > 0) {
        const auto left = std::chrono::duration_cast<milliseconds>(
            kProgramStart + std::chrono::seconds(timeoutSeconds - 15) -
            std::chrono::steady_clock::now());
        limit = std::clamp(left, milliseconds(0), limit);
    }
    return limit;
}

// Checks `condition` every `every` until it holds or `limit` (stretched) has passed, and
// tells whether it holds. For threads without an event loop to run.
inline bool PollUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20),
                      std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
    const auto end = std::chrono::steady_clock::now() + Stretched(limit);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return condition();
        }
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace tl::testing
