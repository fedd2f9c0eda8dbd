#!/usr/bin/env bash
# Runs the camera window's soak harness: the simulated camera unplugged and replugged,
# resolution and camera changes, recordings, snapshots, the colour dialog and motion
# detection, for a while, then checks recordings, memory and descriptors.
#   bash scripts/soak.sh [seconds] [preset]     (default: 1800 s in the asan build)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-1800}
preset=${2:-asan}
bash scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target camera_soak -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1 QT_QPA_PLATFORM=offscreen \
  "build/$preset/tests/camera/camera_soak" --seconds "$seconds" 2> >(grep -v 'does not support' >&2)
