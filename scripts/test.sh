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
ctest --output-on-failure --parallel "$(nproc)" --timeout 900 "$@"
# The whole suite (no arguments, as CI runs it): then the sound tests once more, side by side in
# the README's shell with a session bus.
if [ $# -eq 0 ]; then
  "$top/scripts/test-sound-bus.sh"
fi
