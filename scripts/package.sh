#!/usr/bin/env bash
# Builds the release configuration and makes the Debian package from it:
# build/release/tarnlight_<version>_amd64.deb. Install it with
#   sudo apt-get install ./build/release/tarnlight_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"
cd build/release
rm -f tarnlight_*.deb
cpack -G DEB
ls -1 "$PWD"/tarnlight_*.deb
