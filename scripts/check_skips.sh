#!/usr/bin/env bash
# check_skips.sh <stage> <ctest output>: fails when ctest skipped a test that
# tests/sanitizer_skips.txt does not name for that stage. A skip is listed by ctest as
# "NNN - <name> (Skipped)"; a test that cannot run here must say so, not pass unseen.
set -euo pipefail
stage=$1
log=$2
list="$(dirname "$0")/../tests/sanitizer_skips.txt"
allowed=$(awk -v stage="$stage" '$1 == stage { print $2 }' "$list")
unexpected=0
while read -r name; do
  [ -n "$name" ] || continue
  if grep -qxF -- "$name" <<<"$allowed"; then
    echo "skipped as expected in $stage: $name"
  else
    echo "skipped in $stage, and not in tests/sanitizer_skips.txt: $name"
    unexpected=1
  fi
done < <(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)[[:space:]]*$/\1/p' "$log" | sort -u)
exit "$unexpected"
