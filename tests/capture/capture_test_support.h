#pragma once

#include <chrono>
#include <functional>

#include "support/wait_scale.h"

namespace tl::capture::testing {

// Waits for a condition that real threads bring about. The deadline only keeps a
// broken build from hanging; no test asserts how fast anything happens.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    return tl::testing::PollUntil(condition, deadline);
}

}  // namespace tl::capture::testing
