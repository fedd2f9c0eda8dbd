#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds everything in the release configuration (with
# tests and benchmarks) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs"
QT_QPA_PLATFORM=offscreen ctest --preset release --no-tests=error -j"$jobs" "$@"
