#!/usr/bin/env bash
# Remakes the pictures of the manual (data/help/*.jpg) from the real program: starts
# tarnlight with its simulated camera on a virtual X display, opens the windows the manual
# shows, captures each with ImageMagick and stores it as JPEG (the help window shows JPEG
# pictures only). Run it after a change to a window the manual shows:
#   bash tools/make_manual_pictures.sh [path/to/tarnlight]
# Needs Xvfb, xdotool, ImageMagick (import, convert) and x11-utils; the test suite does not.
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/release/camera/tarnlight}")
out=data/help
for tool in Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install xvfb xdotool imagemagick x11-utils)"; exit 1; }
done

work=$(mktemp -d)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
sleep 1

# A home of its own: no settings, pictures or videos of the user are read or touched.
export HOME=$work XDG_CONFIG_HOME=$work/.config
"$program" --simulated-camera >/dev/null 2>&1 &
app=$!

window_named() {  # waits for a window with exactly this title; prints its id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  echo "no window named $1" >&2
  exit 1
}
shoot() {  # window id, file name, width
  import -window "$1" "$work/shot.png"
  convert "$work/shot.png" -resize "$3x" -quality 85 "$out/$2"
  echo "made $out/$2"
}

main=$(window_named Tarnlight)
sleep 3  # frames flowing, the square moving
shoot "$main" main_window.jpg 920

# The colour corrections window: the "Image settings" button at 909, 95 (161 x 25).
xdotool mousemove --window "$main" 990 107 click 1
colors=$(window_named "Color Corrections")
# It opens below the main window, reaching past the bottom of the screen; import takes only
# what is on the screen, which would cut off its buttons.
xdotool windowmove "$colors" 40 40
sleep 0.5
shoot "$colors" color_corrections.jpg 600
xdotool key --window "$colors" Escape || true
xdotool windowunmap "$colors" || true

# The Options window (Alt+O); Esc cancels it.
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool key --window "$main" alt+o
options=$(window_named Options)
sleep 0.5
shoot "$options" options.jpg 720
xdotool windowactivate --sync "$options" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 50); do  # until the Options window has closed
  xdotool search --onlyvisible --name "^Options\$" >/dev/null 2>&1 || break
  sleep 0.1
done

# The Camera controls window: the first entry of the picture's context menu. The menu
# may miss a click that comes while the window is still being activated: tried again.
controls=
for _ in 1 2 3 4 5; do
  xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
  sleep 0.5
  xdotool mousemove --window "$main" 300 300
  sleep 0.2
  xdotool click 3
  sleep 0.8
  xdotool key Down Return
  sleep 0.8
  controls=$(xdotool search --onlyvisible --name "^Camera controls\$" 2>/dev/null | tail -n 1 || true)
  [ -n "$controls" ] && break
  xdotool key Escape
done
[ -n "$controls" ] || { echo "no window named Camera controls" >&2; exit 1; }
shoot "$controls" camera_controls.jpg 520
xdotool key --window "$controls" Escape 2>/dev/null || true
