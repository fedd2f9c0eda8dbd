#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while (default 20 s) on
# its seed corpus in fuzz/corpus/<name>, under a memory limit: no input of a few KiB may
# make a parser take a gigabyte. Undefined behaviour is fatal in this build. A fuzzer
# that fails prints its whole report, and every input it saved (build/fuzz/crash-<name>-*)
# is printed in base64, so that the log of a CI run is enough to reproduce the finding:
#   base64 -d > input <<'END' ... END; build/fuzz/fuzz/<name>_fuzz input
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"
failed=()
for fuzzer in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$fuzzer" _fuzz)
  corpus=$(mktemp -d)
  log=$(mktemp)
  stamp=$(mktemp)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  echo "== fuzz $name for ${seconds}s"
  if "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -artifact_prefix="build/fuzz/crash-$name-" "$corpus" >"$log" 2>&1; then
    tail -n 1 "$log"
  else
    failed+=("$name")
    echo "== $name failed; its whole report:"
    cat "$log"
    # The inputs saved by this run: newer than the stamp made before it started.
    while IFS= read -r input; do
      echo "== input $input ($(stat -c %s "$input") bytes) in base64:"
      base64 -w 76 "$input"
      echo "== end of $input"
    done < <(find build/fuzz -maxdepth 1 -type f -name "crash-$name-*" -newer "$stamp" | sort)
  fi
  rm -rf "$corpus" "$log" "$stamp"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "== fuzzers that failed: ${failed[*]}"
  exit 1
fi
