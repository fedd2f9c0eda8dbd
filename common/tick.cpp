/*
 * Cuts the steady clock's milliseconds to 32 bits, so wall clock changes do not affect readings.
 */
#include "common/tick.h"

#include <chrono>

namespace tl {

std::uint32_t TickCount() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count()));
}

}  // namespace tl
