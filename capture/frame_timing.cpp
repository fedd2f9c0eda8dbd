#include "capture/frame_timing.h"

#include <cstdlib>

#include "common/tick.h"

namespace tl::capture {

void FrameRateMeter::Reset() {
    fFrameCnt.store(0);
    f30FrameTick.store(0);
    fFPS.store(0.0);
}

void FrameRateMeter::Sample(std::uint32_t now) {
    const int count = fFrameCnt.fetch_add(1) + 1;
    if (count % kSamplesPerMeasurement != 0) {
        return;
    }
    const std::uint32_t last = f30FrameTick.load();
    if (last != 0) {
        const std::uint32_t elapsed = TicksSince(last, now);
        // Thirty samples within one tick (a clock that did not move) give no rate
        // rather than a division by zero.
        if (elapsed != 0) {
            fFPS.store(30000.0 / static_cast<double>(elapsed));
        }
    }
    f30FrameTick.store(now);
}

bool GuiIdleWithinASecond(std::uint32_t now, std::uint32_t idleTick) {
    const auto distance = static_cast<std::int32_t>(now - idleTick);
    return std::abs(static_cast<std::int64_t>(distance)) <= 1000;
}

}  // namespace tl::capture
