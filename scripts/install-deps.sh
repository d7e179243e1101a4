#!/usr/bin/env bash
# Installs everything the suite needs to build and to run its tests, on Debian 12, as root.
# Quick when everything is already there: apt is only asked when a package is missing.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache pkg-config clang
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-tools-dev qt6-tools-dev-tools
  libsqlite3-dev sqlite3 zlib1g-dev libjpeg-dev libpng-dev
  libmpg123-dev libmp3lame-dev libsoxr-dev libkissfft-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev libavdevice-dev
  libfuse3-dev fuse3 libsane-dev libsane1 sane-utils poppler-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus dbus-bin python3-dbus python3-gi python3-nautilus
  cdrdao libcdio-utils libcdio-dev libdiscid-dev libcddb2-dev bchunk genisoimage xorriso p7zip-full udftools vcdimager
  ffmpeg sox mpg123 lame id3v2 pulseaudio pigz dvdauthor imagemagick
  qemu-system-x86 linux-image-amd64 busybox-static
  xvfb xdotool
  zenity
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}"
