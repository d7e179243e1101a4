#!/usr/bin/env bash
# Configures and builds the suite into build/ (or $ORV_BUILD_DIR). Arguments go to the configure
# step (-DCMAKE_BUILD_TYPE=...); ORV_BUILD_TARGETS (names separated by spaces) builds only those
# targets and what they need, instead of everything.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORV_BUILD_DIR:-$top/build}"
# A build folder configured before is configured again only when arguments are given: otherwise
# the build itself re-runs the configuration when a CMakeLists.txt changed, and a start with
# nothing to build takes a second, not the configuration's half minute.
if [ $# -gt 0 ] || [ ! -f "$build/CMakeCache.txt" ] || [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja "$@" >/dev/null
fi
targets=()
if [ -n "${ORV_BUILD_TARGETS:-}" ]; then
  read -r -a names <<< "$ORV_BUILD_TARGETS"
  targets=(--target "${names[@]}")
fi
# ninja's own progress line: steps done of all, the share done and the seconds since the start.
export NINJA_STATUS="${NINJA_STATUS:-[%f/%t %p %es] }"
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
