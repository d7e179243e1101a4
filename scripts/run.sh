#!/usr/bin/env bash
# Installs what is missing, builds what the program needs, and starts it on the virtual drives:
#   scripts/run.sh [copyloom|reelmark] [ARGUMENTS...]   (discwright unless the first argument names
#                                                       copyloom or reelmark)
# Only the program is built, with the libraries it loads by name (the hardware access, the
# file-system layout and the MPEG audio decoder) and the command-line tools beside it (vdrive,
# dwtool, clcmd); the tests are built by scripts/test.sh.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORV_BUILD_DIR:-$top/build}"
program=discwright
if [ "${1:-}" = copyloom ] || [ "${1:-}" = reelmark ]; then
  program="$1"
  shift
fi
"$top/scripts/install-deps.sh"
if [ "$program" = copyloom ]; then
  ORV_BUILD_TARGETS="copyloom ORVHW vdrive clcmd" "$top/scripts/build.sh"
elif [ "$program" = reelmark ]; then
  # reelmark hands its discs to discwright, which writes them on the virtual drives.
  ORV_BUILD_TARGETS="reelmark discwright ORVHW zederu readcomp vdrive dwtool" "$top/scripts/build.sh"
else
  ORV_BUILD_TARGETS="discwright ORVHW zederu readcomp vdrive dwtool" "$top/scripts/build.sh"
fi
exec "$build/bin/$program" "$@"
