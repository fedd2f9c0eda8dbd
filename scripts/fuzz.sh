#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while (default 20 s) on
# its seed corpus in fuzz/corpus/<name>. New findings are saved as crash-* files.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"
for fuzzer in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$fuzzer" _fuzz)
  corpus=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  echo "== fuzz $name for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -artifact_prefix="build/fuzz/crash-$name-" "$corpus" 2>&1 | tail -n 1
  rm -rf "$corpus"
done
