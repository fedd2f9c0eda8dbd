#!/usr/bin/env bash
# The README's commands are meant to work verbatim from the project folder: every program
# or folder it names in the release build tree (build/release/...) must be there once the
# tree is built. Checked against the build tree this test runs in, whatever its preset.
# Its commands run as root and as a user alike.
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
# The commands work as root too: a root-only Debian has no sudo ("sudo: command not
# found"), so no command line of a shell block starts with it.
while IFS= read -r line; do
  echo "FAIL: README.md runs a command with sudo, which root may not have: $line"
  fail=1
done < <(awk '/^```/ { inblock = !inblock; next } inblock && /^[[:space:]]*sudo[[:space:]]/' "$src/README.md")
exit $fail
