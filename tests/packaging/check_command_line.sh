#!/usr/bin/env bash
# Runs the built programs with --help, --version and options they do not know, and checks
# the exit status and what lands on standard output and standard error. The answers must
# come before Qt starts: QT_QPA_PLATFORM names a platform that does not exist, so a
# program that made its QApplication (or a window) first would abort instead.
# Then each program is started for real with Qt's own -platform option passed through.
# Usage: check_command_line.sh <tarnlight> <viewer> <version>
set -uo pipefail
tarnlight=$1
viewer=$2
version=$3
fail=0
problem() {
  echo "FAIL: $*"
  fail=1
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/tmp" "$scratch/run"

# run <program> <args...>: sets status, out and err.
run() {
  env -i PATH=/usr/bin:/bin HOME="$scratch/home" TMPDIR="$scratch/tmp" \
    XDG_RUNTIME_DIR="$scratch/run" QT_QPA_PLATFORM=no-such-platform \
    timeout 20 "$@" >"$scratch/out" 2>"$scratch/err"
  status=$?
  out=$(<"$scratch/out")
  err=$(<"$scratch/err")
}

# expect <label> <status> <stdout pattern> <stderr pattern> (bash patterns; '' = empty)
expect() {
  local label=$1 want=$2 out_pattern=$3 err_pattern=$4
  [ "$status" = "$want" ] || problem "$label: exit status $status, expected $want (stderr: $err)"
  # shellcheck disable=SC2053
  [[ $out == $out_pattern ]] || problem "$label: standard output was '$out'"
  # shellcheck disable=SC2053
  [[ $err == $err_pattern ]] || problem "$label: standard error was '$err'"
}

for program in "$tarnlight" "$viewer"; do
  name=$(basename "$program")
  run "$program" --help
  expect "$name --help" 0 "Usage: $name *--version*" ''
  run "$program" -h
  expect "$name -h" 0 "Usage: $name *" ''
  run "$program" --version
  expect "$name --version" 0 "* $version"$'\n'"Copyright (C) 2026 The Tarnlight developers*MIT*" ''
  run "$program" --simulated-camra
  expect "$name --simulated-camra" 2 '' \
    "$name: unrecognized option '--simulated-camra'*"$'\n'"Usage: $name *"$'\n'"Try '$name --help'*"
  run "$program" -style
  expect "$name -style" 2 '' "$name: option '-style' needs a value*Usage: $name *"
done
run "$tarnlight" --simulated-camera stray
expect "tarnlight with an operand" 2 '' "*unexpected argument 'stray'*Usage: *"
run "$viewer" one.mjpeg two.mjpeg
expect "viewer with two files" 2 '' "*unexpected argument 'two.mjpeg'*Usage: *"

# The options that are understood start the program: still running after a few seconds,
# on the platform that -platform hands to Qt (the environment names none that exists). A
# file whose name begins with a dash is opened after "--": the viewer holds it open while
# it plays.
ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=5 -frames:v 5 -c:v mjpeg -f mjpeg \
  "$scratch/tmp/-five.mjpeg"
starts=(
  "$tarnlight --simulated-camera --log-fps -platform offscreen"
  "$viewer -platform offscreen -- $scratch/tmp/-five.mjpeg"
)
for command in "${starts[@]}"; do
  read -r -a words <<<"$command"
  env -i PATH=/usr/bin:/bin HOME="$scratch/home" TMPDIR="$scratch/tmp" \
    XDG_RUNTIME_DIR="$scratch/run" QT_QPA_PLATFORM=no-such-platform \
    "${words[@]}" >"$scratch/out" 2>"$scratch/err" &
  pid=$!
  sleep 3
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    problem "'$command' ended with $?: $(<"$scratch/err")"
    continue
  fi
  if [ "${words[0]}" = "$viewer" ] &&
    ! find "/proc/$pid/fd" -lname "$scratch/tmp/-five.mjpeg" | grep -q .; then
    problem "'$command' did not open its file: $(<"$scratch/err")"
  fi
  kill "$pid"
  wait "$pid"
  if [ "${words[0]}" = "$tarnlight" ]; then
    grep -q '^shown [0-9]* fps, camera ' "$scratch/out" ||
      problem "tarnlight --log-fps printed no rate: $(<"$scratch/out")"
  fi
done
exit $fail
