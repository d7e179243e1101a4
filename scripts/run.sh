#!/usr/bin/env bash
# Installs what is missing, builds what discwright needs, and starts it on the virtual drives.
# Only the program is built, with the libraries it loads by name (the hardware access, the
# file-system layout and the MPEG audio decoder) and the command-line tools beside it (vdrive,
# dwtool); the tests are built by scripts/test.sh.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORV_BUILD_DIR:-$top/build}"
"$top/scripts/install-deps.sh"
ORV_BUILD_TARGETS="discwright ORVHW zederu readcomp vdrive dwtool" "$top/scripts/build.sh"
exec "$build/bin/discwright" "$@"
