#!/usr/bin/env bash
# Checks a built Debian package: lintian finds no error and no warning (those that stand
# are explained one by one in the package's own overrides, packaging/lintian-overrides);
# its metadata (dpkg-deb -I) and file list (dpkg-deb -c): the run-time dependencies,
# ffmpeg recommended, the programs with their data, manual pages, copyright and
# changelog, desktop entries, file type and icons, and nothing installed outside
# /usr/bin and /usr/share.
# Then it unpacks the package into a scratch folder (the system is left alone) and starts
# each program by its menu entry's Exec line on a virtual X display: the program must
# still be running after a few seconds and, watched with strace where that is installed,
# must have found its snapshot sound in the package's share/tarnlight.
# Usage: check_package.sh <package.deb> <build dir it was made from>
set -euo pipefail
deb=$1
build=$2
fail=0
problem() {
  echo "FAIL: $*"
  fail=1
}

# lintian refuses to run as root unless told that it may.
lintian_args=(--fail-on error,warning --display-info)
[ "$(id -u)" -ne 0 ] || lintian_args+=(--allow-root)
echo "lintian ${lintian_args[*]} $(basename "$deb")"
lintian "${lintian_args[@]}" "$deb" || problem "lintian: errors or warnings (above)"

info=$(dpkg-deb -I "$deb")
field() { sed -n "s/^ $1: //p" <<<"$info"; }
[ "$(field Package)" = tarnlight ] || problem "Package is '$(field Package)'"
[ "$(field Architecture)" = amd64 ] || problem "Architecture is '$(field Architecture)'"
[ -n "$(field Version)" ] || problem "no Version"
[[ "$(field Maintainer)" == *" <"*@*.*">" && "$(field Maintainer)" != *.invalid* ]] ||
  problem "Maintainer is '$(field Maintainer)'"
[ -n "$(field Homepage)" ] || problem "no Homepage"
[ -n "$(field Description)" ] || problem "no Description"
depends=$(field Depends)
for lib in libqt6widgets6 libqt6network6 libturbojpeg0 libpng16-16 libudev1 libasound2 libspeexdsp1; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || problem "Depends lacks $lib: $depends"
done
[[ "$(field Recommends)" == *ffmpeg* ]] || problem "ffmpeg is not recommended"

# The name is everything after the fifth column (the help file's name has a blank in it).
files=$(dpkg-deb -c "$deb" | awk '{$1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print}' |
  grep -v '/$')
expected=(
  usr/bin/tarnlight
  usr/share/man/man1/tarnlight.1.gz
  usr/share/doc/tarnlight/copyright
  usr/share/doc/tarnlight/changelog.gz
  usr/share/lintian/overrides/tarnlight
  usr/share/tarnlight/snapshot2.wav
  usr/share/applications/tarnlight.desktop
  usr/share/mime/packages/tarnlight.xml
  usr/share/metainfo/org.tarnlight.Tarnlight.metainfo.xml
)
# The manual is packaged as soon as the source tree has it.
data=$(dirname "$0")/../data
[ -f "$data/Tarnlight help.html" ] && expected+=("usr/share/tarnlight/Tarnlight help.html")
icons=(tarnlight)
if [ -x "$build/viewer/viewer" ]; then
  expected+=(usr/bin/tarnlight-viewer usr/share/man/man1/tarnlight-viewer.1.gz
    usr/share/applications/tarnlight-viewer.desktop)
  icons+=(tarnlight-viewer)
fi
for icon in "${icons[@]}"; do
  expected+=(usr/share/icons/hicolor/scalable/apps/$icon.svg)
  for size in 48 64 128 256; do
    expected+=(usr/share/icons/hicolor/${size}x${size}/apps/$icon.png)
  done
done
for f in "${expected[@]}"; do
  grep -qx "\./$f" <<<"$files" || problem "$f is not in the package"
done
stray=$(grep -v -e '^\./usr/bin/' -e '^\./usr/share/' <<<"$files" || true)
[ -z "$stray" ] || problem "files outside /usr/bin and /usr/share: $stray"
# A bare "viewer" would clash with other packages and be shadowed by any on the PATH.
! grep -qx '\./usr/bin/viewer' <<<"$files" || problem "the package installs /usr/bin/viewer"

if ((fail)); then
  echo "$info"
  exit 1
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
# A home, temporary and runtime folder of its own, so that a tarnlight the user has open
# does not take the start for a second instance, and nothing touches the user's settings.
mkdir -m 700 "$root/home" "$root/tmp" "$root/run"
# Both programs tell the package's version.
for p in tarnlight tarnlight-viewer; do
  [ -x "$root/usr/bin/$p" ] || continue
  told=$("$root/usr/bin/$p" --version | head -1)
  [ "$told" = "$p $(field Version)" ] || problem "$p --version says '$told', the package is $(field Version)"
done
if [ -x "$root/usr/bin/tarnlight-viewer" ]; then
  ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=5 -frames:v 5 -c:v mjpeg -f mjpeg \
    "$root/tmp/three.mjpeg"
fi
trace=()
# strace needs ptrace, which some containers forbid; then the start alone is checked.
if command -v strace >/dev/null && strace -o /dev/null true 2>/dev/null; then
  trace=(strace -f -e trace=%file -o "$root/trace")
fi
for d in "$root"/usr/share/applications/*.desktop; do
  exec_line=$(sed -n 's/^Exec=//p' "$d")
  # The menu hands the viewer the file that was opened in place of %f.
  read -r -a command <<<"${exec_line//%f/$root/tmp/three.mjpeg}"
  rm -f "$root/trace"
  status=$(env -i PATH="$root/usr/bin:/usr/bin:/bin" HOME="$root/home" TMPDIR="$root/tmp" \
    XDG_RUNTIME_DIR="$root/run" xvfb-run -a bash -c '
      "$@" >/dev/null 2>&1 &
      sleep 3
      if kill -0 $! 2>/dev/null; then echo running; kill $!; else wait $!; echo "ended with $?"; fi
    ' start "${trace[@]}" "${command[@]}")
  [ "$status" = running ] || problem "$(basename "$d"): '$exec_line' $status"
  if ((${#trace[@]})) &&
    ! grep -q "\"$root/usr/share/tarnlight/snapshot2.wav\".* = 0\$" "$root/trace"; then
    problem "$(basename "$d"): '$exec_line' did not find share/tarnlight/snapshot2.wav"
  fi
done
((fail == 0)) || exit 1
echo "package ok: $(basename "$deb"), $(wc -l <<<"$files") files; Depends: $depends"
echo "started from their menu entries: $(cd "$root/usr/share/applications" && echo *.desktop)"
