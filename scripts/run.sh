#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds both programs of the release configuration
# (build/release/camera/tarnlight and build/release/viewer/viewer) and starts tarnlight.
# Extra arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tarnlight viewer -j"$(nproc)"
echo "run: built build/release/camera/tarnlight and build/release/viewer/viewer"
args=("$@")
if ! ls /dev/video* >/dev/null 2>&1 && [[ " ${args[*]-} " != *" --simulated-camera "* ]]; then
  echo "run: no V4L2 capture device on this machine; starting with --simulated-camera"
  args+=(--simulated-camera)
fi
exec build/release/camera/tarnlight "${args[@]}"
