#include "imaging/simd_level.h"

#include <algorithm>
#include <atomic>

namespace tl::imaging {

namespace {

SimdLevel Detect() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) {
        return SimdLevel::None;
    }
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi")) {
        return SimdLevel::Avx512Vbmi;
    }
    return SimdLevel::Avx2;
}

// Read on every call of a pixel routine; an atomic so that a test lowering it never races
// with a routine running elsewhere.
std::atomic<int>& Active() {
    static std::atomic<int> level{static_cast<int>(DetectedSimdLevel())};
    return level;
}

}  // namespace

SimdLevel DetectedSimdLevel() {
    static const SimdLevel detected = Detect();
    return detected;
}

SimdLevel ActiveSimdLevel() {
    return static_cast<SimdLevel>(Active().load(std::memory_order_relaxed));
}

void LimitSimdLevel(SimdLevel level) {
    const int capped = std::min(static_cast<int>(level), static_cast<int>(DetectedSimdLevel()));
    Active().store(capped, std::memory_order_relaxed);
}

}  // namespace tl::imaging
