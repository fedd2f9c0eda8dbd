#!/usr/bin/env bash
# Installs the build into a scratch prefix, as the Debian package does, and checks what
# a desktop needs of it: the programs in bin/ (the viewer as tarnlight-viewer, a name no
# other package takes) with their data in share/tarnlight/, manual pages and the
# copyright and changelog where Debian keeps them, menu
# entries that desktop-file-validate accepts and whose Exec and Icon resolve inside the
# prefix, a software-centre entry that appstreamcli accepts, icons in every size, and a
# file type that maps the recorded streams to the viewer.
# Usage: check_install.sh <build dir> <source dir>
set -euo pipefail
build=$1
src=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail=0
problem() {
  echo "FAIL: $*"
  fail=1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

programs=(tarnlight)
[ -x "$build/viewer/viewer" ] && programs+=(tarnlight-viewer)
for p in "${programs[@]}"; do
  [ -x "$prefix/bin/$p" ] || problem "bin/$p is not installed"
  # A manual page per program, compressed, that man reads without a warning and that
  # names the program it belongs to.
  page=$prefix/share/man/man1/$p.1.gz
  if ! gzip -t "$page" 2>/dev/null; then
    problem "share/man/man1/$p.1.gz is missing or not gzip"
  else
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$text" ] || problem "$p.1: man warns: $text"
    LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null | grep -Eq "^ +$p +- " ||
      problem "$p.1 has no NAME line for $p"
  fi
done
[ ! -e "$prefix/bin/viewer" ] || problem "bin/viewer is installed under its build-tree name"
doc=$prefix/share/doc/tarnlight
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$doc/copyright" 2>/dev/null || problem "share/doc/tarnlight/copyright is missing or not machine-readable"
# The newest changelog entry is this version's (the package's Version field comes from
# the same project version).
version=$("$prefix/bin/tarnlight" --version | sed -n '1s/^tarnlight //p')
zcat "$doc/changelog.gz" 2>/dev/null | head -1 | grep -q "^tarnlight ($version) " ||
  problem "share/doc/tarnlight/changelog.gz does not begin with version $version"
[ -f "$prefix/share/tarnlight/snapshot2.wav" ] || problem "share/tarnlight/snapshot2.wav is missing"
# The help file, its style sheets and pictures are installed as soon as they are in data/.
while IFS= read -r -d '' f; do
  rel=${f#"$src/data/"}
  [ -f "$prefix/share/tarnlight/$rel" ] || problem "share/tarnlight/$rel is missing"
done < <(find "$src/data" \( -path "$src/data/desktop" -o -path "$src/data/icons" \) -prune -o \
  -type f \( -name '*.wav' -o -name '*.html' -o -name '*.css' -o -name '*.jpg' -o -name '*.jpeg' \) -print0)

apps=$prefix/share/applications
desktops=("$apps"/*.desktop)
[ "${#desktops[@]}" -eq "${#programs[@]}" ] ||
  problem "${#desktops[@]} desktop entries for ${#programs[@]} programs"
for d in "${desktops[@]}"; do
  exec_line=$(sed -n 's/^Exec=//p' "$d")
  icon=$(sed -n 's/^Icon=//p' "$d")
  [ -x "$prefix/bin/${exec_line%% *}" ] || problem "$(basename "$d"): Exec=$exec_line names no installed program"
  # The programs take their installed name as window class (their application name).
  wm_class=$(sed -n 's/^StartupWMClass=//p' "$d")
  [ -z "$wm_class" ] || [ "$wm_class" = "${exec_line%% *}" ] ||
    problem "$(basename "$d"): StartupWMClass=$wm_class is not the program ${exec_line%% *}"
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || problem "$(basename "$d"): no scalable icon $icon"
  for size in 48 64 128 256; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
    if [ ! -f "$png" ]; then
      problem "no ${size}x${size} icon $icon"
    # A PNG's width and height are the big-endian words at bytes 16 and 20.
    elif [ "$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')" != "${size}x${size}" ]; then
      problem "$icon.png in ${size}x${size} has another size"
    fi
  done
done

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "${desktops[@]}" || problem "desktop-file-validate"
else
  echo "desktop-file-validate not installed (desktop-file-utils): entries not validated"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$prefix"/share/metainfo/*.metainfo.xml >/dev/null ||
    problem "appstreamcli validate: $(appstreamcli validate --no-net "$prefix"/share/metainfo/*.metainfo.xml)"
else
  echo "appstreamcli not installed (appstream): metainfo not validated"
fi

# The file type: build a database of the installed package file alone and look the
# stream names up in it; the viewer's entry must claim the type they get.
update-mime-database "$prefix/share/mime" 2>/dev/null
for name in '*.mjpeg' '*.mjpg'; do
  type=$(awk -F: -v g="$name" '$3 == g {print $2}' "$prefix/share/mime/globs2")
  if [ -z "$type" ]; then
    problem "no file type for $name"
  elif [[ " ${programs[*]} " == *" tarnlight-viewer "* ]]; then
    grep -q "^MimeType=.*$type;" "$apps/tarnlight-viewer.desktop" ||
      problem "the viewer's entry does not open $type"
  fi
done

exit $fail
