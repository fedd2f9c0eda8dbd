#!/usr/bin/env bash
# The README's commands are meant to work verbatim from the project folder: every program
# or folder it names in the release build tree (build/release/...) must be there once the
# tree is built. Checked against the build tree this test runs in, whatever its preset.
# Usage: check_readme_paths.sh <source dir> <build dir>
set -euo pipefail
src=$1
build=$2
fail=0
# Names with a placeholder (<version>) or a wildcard are patterns, not paths.
while read -r named; do
  here=$build/${named#build/release/}
  if [[ ! -e $here ]]; then
    echo "FAIL: README.md names $named, which the build does not make ($here)"
    fail=1
  elif [[ $named != */ && -f $here && ! -x $here ]]; then
    echo "FAIL: README.md names $named as a program, but it cannot be run"
    fail=1
  fi
done < <(grep -oP 'build/release/[\w./-]++(?![<*\w])' "$src/README.md" | sort -u)
exit $fail
