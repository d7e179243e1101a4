#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (all labels: unit gui dbus tools fuse slow).
# Exits non-zero when anything fails.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORV_BUILD_DIR:-$top/build}"
"$top/scripts/install-deps.sh"
# CI builds and tests one optimised type: Release (-O3), whose warnings g++ checks hardest.
"$top/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release
cd "$build"
status=0
ctest --output-on-failure --parallel "$(nproc)" --timeout 900 "$@" || status=$?
# The whole suite (no arguments, as CI runs it): then the sound tests once more, side by side in
# the README's shell with a session bus; they run whether or not ctest passed, and a failure of
# either fails the whole.
if [ $# -eq 0 ]; then
  if [ "$status" -ne 0 ]; then
    echo "scripts/test.sh: ctest failed (exit $status); the sound tests with a session bus run all the same" >&2
  fi
  "$top/scripts/test-sound-bus.sh" || status=$?
fi
exit "$status"
