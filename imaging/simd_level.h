#pragma once

namespace tl::imaging {

// The vector paths the pixel routines may take, best last. The level is detected once
// from the processor; tests and benchmarks can lower it to run the plain paths, which
// must give the same bytes.
enum class SimdLevel { None = 0, Avx2 = 1, Avx512Vbmi = 2 };

SimdLevel DetectedSimdLevel();
SimdLevel ActiveSimdLevel();
// Caps the active level at `level` (never above the detected one); pass
// DetectedSimdLevel() to lift the cap. Meant for tests and benchmarks, on one thread.
void LimitSimdLevel(SimdLevel level);

inline bool UseAvx2() {
    return ActiveSimdLevel() >= SimdLevel::Avx2;
}
inline bool UseAvx512Vbmi() {
    return ActiveSimdLevel() >= SimdLevel::Avx512Vbmi;
}

}  // namespace tl::imaging
