#pragma once

#include <string>
#include <vector>

#include "imaging/simd_level.h"

namespace tl::imaging::testing_support {

// Every vector level this processor has, plainest first, so that each routine's plain
// path is checked against the same expectations as the vector ones.
inline std::vector<SimdLevel> LevelsToTest() {
    std::vector<SimdLevel> levels;
    for (int l = 0; l <= static_cast<int>(DetectedSimdLevel()); ++l) {
        levels.push_back(static_cast<SimdLevel>(l));
    }
    return levels;
}

inline std::string Name(SimdLevel level) {
    switch (level) {
        case SimdLevel::None:
            return "plain";
        case SimdLevel::Avx2:
            return "AVX2";
        case SimdLevel::Avx512Vbmi:
            return "AVX-512 VBMI";
    }
    return "?";
}

// Caps the level for one scope.
class ScopedSimdLevel {
  public:
    explicit ScopedSimdLevel(SimdLevel level) { LimitSimdLevel(level); }
    ~ScopedSimdLevel() { LimitSimdLevel(DetectedSimdLevel()); }
    ScopedSimdLevel(const ScopedSimdLevel&) = delete;
    ScopedSimdLevel& operator=(const ScopedSimdLevel&) = delete;
};

}  // namespace tl::imaging::testing_support
