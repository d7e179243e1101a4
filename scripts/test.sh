#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (all labels: unit gui dbus tools fuse slow).
# Exits non-zero when anything fails.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORV_BUILD_DIR:-$top/build}"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900 "$@"
