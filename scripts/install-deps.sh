#!/usr/bin/env bash
# Installs everything the suite needs to build and to run its tests, on Debian 12, as root.
# Quick when everything is already there: one dpkg-query call checks every package, and apt is
# only asked when a package is missing. When another apt or dpkg holds the package lock (a fresh
# machine's unattended upgrades), it waits for it, at most ORV_APT_LOCK_WAIT seconds (600).
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache pkg-config clang
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-tools-dev qt6-tools-dev-tools libglib2.0-dev
  libsqlite3-dev sqlite3 zlib1g-dev libjpeg-dev libpng-dev
  libmpg123-dev libmp3lame-dev libsoxr-dev libkissfft-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev libavdevice-dev
  libfuse3-dev fuse3 libsane-dev libsane1 sane-utils poppler-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus dbus-bin python3-dbus python3-gi python3-nautilus
  cdrdao libcdio-utils libcdio-dev libdiscid-dev libcddb2-dev bchunk genisoimage xorriso p7zip-full udftools vcdimager
  squashfuse squashfs-tools fio stress-ng
  ffmpeg sox mpg123 lame id3v2 pulseaudio pigz dvdauthor imagemagick
  qemu-system-x86 linux-image-amd64 busybox-static
  xvfb xdotool x11-utils desktop-file-utils
  zenity
)

# One query for all: a package dpkg does not know is reported on stderr and simply not listed.
declare -A installed=()
while IFS=' ' read -r name status; do
  if [ "$status" = installed ]; then installed["${name%%:*}"]=1; fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)

missing=()
for p in "${PACKAGES[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then missing+=("$p"); fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
wait_limit="${ORV_APT_LOCK_WAIT:-600}"
deadline=$((SECONDS + wait_limit))

# Runs an apt-get command; while another apt or dpkg holds one of its locks, says so once and
# tries again every 5 s until the deadline. Any other failure stops at once.
apt_get() {
  local said=0 out rc
  out="$(mktemp)"
  while true; do
    rc=0
    $SUDO apt-get -o DPkg::Lock::Timeout=5 "$@" 2> >(tee "$out" >&2) || rc=$?
    wait  # the tee above has written everything
    if [ "$rc" -eq 0 ]; then rm -f "$out"; return 0; fi
    if ! grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$out"; then
      rm -f "$out"
      return "$rc"
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      rm -f "$out"
      echo "install-deps: the package lock is still held after ${wait_limit} s; try again when the other" \
        "installation has ended (or set ORV_APT_LOCK_WAIT)" >&2
      return "$rc"
    fi
    if [ "$said" -eq 0 ]; then
      echo "install-deps: another package installation holds the lock (unattended upgrades?);" \
        "waiting for it, at most ${wait_limit} s" >&2
      said=1
    fi
    sleep 5
  done
}

echo "install-deps: installing ${missing[*]}"
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
