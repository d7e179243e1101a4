#!/usr/bin/env bash
# Installs what is missing, builds what one program needs, and starts it on the virtual drives:
#   scripts/run.sh [NAME] [ARGUMENTS...]
# NAME is one of the programs discwright (the default when the first argument names none),
# copyloom, reelmark, orvqm, qmctrl, qmshex, or one of the tools dwtool, vdrive, clcmd, rmcmd,
# qmcmd; ARGUMENTS go to it (`scripts/run.sh clcmd --help`). Only that program is built, with the
# libraries it loads by name and the programs it works with; the tests are built by
# scripts/test.sh. The build shows ninja's progress line ([done/total percent elapsed]).
#
# `scripts/run.sh orvqm` without arguments serves virtual drive E (a blank CD-RW is put in when
# the drive is empty) on the folder ~/discs/E until Ctrl-C, its volumes writable: it runs
# `qmcmd install` first, which writes the packet-writing settings value that an installation
# writes (an administrator's value already there is kept).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORV_BUILD_DIR:-$top/build}"

# What each program needs beside itself: the hardware access (ORVHW), the file-system layout
# (zederu), the MPEG audio decoder (readcomp), and the tools that manage the virtual drives.
burner="ORVHW zederu readcomp vdrive dwtool"
program=discwright
case "${1:-}" in
  discwright|copyloom|reelmark|orvqm|qmctrl|qmshex|dwtool|vdrive|clcmd|rmcmd|qmcmd)
    program="$1"
    shift
    ;;
esac
case "$program" in
  discwright) targets="discwright $burner" ;;
  copyloom)   targets="copyloom ORVHW vdrive clcmd" ;;
  # reelmark and rmcmd hand their discs to discwright, which writes them on the virtual drives.
  reelmark)   targets="reelmark discwright $burner" ;;
  rmcmd)      targets="rmcmd discwright $burner" ;;
  dwtool)     targets="$burner" ;;
  vdrive)     targets="vdrive" ;;
  clcmd)      targets="clcmd ORVHW vdrive" ;;
  # The file system's daemon, its control tool, and the control centre and menu extension that
  # speak to it.
  orvqm|qmcmd) targets="orvqm qmcmd vdrive" ;;
  qmctrl)     targets="qmctrl orvqm qmcmd vdrive" ;;
  qmshex)     targets="qmshex qmctrl orvqm qmcmd vdrive" ;;
esac
# What the installation and the build say goes to stderr: the program's own output (`--help`)
# stays alone on stdout, for a pipe.
"$top/scripts/install-deps.sh" >&2
ORV_BUILD_TARGETS="$targets" "$top/scripts/build.sh" >&2

if [ "$program" = orvqm ] && [ $# -eq 0 ]; then
  export PATH="$build/bin:$PATH"
  mount="$HOME/discs/E"
  mkdir -p "$mount"
  qmcmd install
  if vdrive list | grep -Eq '^E: recorder.*: no disc$'; then
    vdrive insert E cd-rw
    echo "run.sh: a blank CD-RW in E; format it from another terminal, once mounted:" \
      "qmcmd format E --class 3 --udf 2.01"
  fi
  echo "run.sh: drive E on $mount until Ctrl-C (or fusermount3 -u $mount)"
  exec orvqm --mount "E=$mount"
fi
exec "$build/bin/$program" "$@"
