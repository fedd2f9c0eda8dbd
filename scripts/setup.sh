#!/usr/bin/env bash
# Installs what building and testing Tarnlight needs on Debian 12, and nothing
# when it is all there already (so a second run costs a second, not a minute).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools
  libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev
  libudev-dev libasound2-dev libpulse-dev pulseaudio libspeexdsp-dev
  pipewire pipewire-bin wireplumber pipewire-pulse dbus-daemon
  ffmpeg libyuv-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev
  xvfb xauth
  dpkg-dev librsvg2-bin desktop-file-utils appstream shared-mime-info strace lintian man-db
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
