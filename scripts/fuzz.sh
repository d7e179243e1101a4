#!/usr/bin/env bash
# Builds one fuzz target with clang, the whole tree instrumented (libFuzzer, ASan, UBSan), in its
# own build folder, and runs it for SECONDS on a copy of its seed corpus (tests/fuzz/corpus/TARGET).
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options]
# Targets: project_load cue_load cdtext wave_header label_document registry_hive layout split_image
#   session_import cddb_reply dde_macro mpeg_scan copy_cue copy_items vcp_load ini_file mpeg_check udf_mount
#   asf_header
# New inputs that widen coverage are left in $ORV_FUZZ_BUILD_DIR/corpus-TARGET (not the repo);
# a crash is written to the current folder as crash-<hash> and the script fails. Keep a crashing
# input as a regression case by copying it into tests/fuzz/corpus/TARGET/.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer options]" >&2
  exit 2
fi
target="$1"
seconds="$2"
shift 2
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORV_FUZZ_BUILD_DIR:-$top/build-fuzz}"
seeds="$top/tests/fuzz/corpus/$target"
if [ ! -d "$seeds" ]; then
  echo "unknown fuzz target '$target' (no $seeds)" >&2
  exit 2
fi
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DORV_FUZZ=ON -DORV_BUILD_TESTS=OFF \
  -DORV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "$target" --parallel "${ORV_FUZZ_JOBS:-4}"

# One work folder for the run (registry, drives, files the target rewrites per input), removed
# afterwards whatever happens.
work="$(mktemp -d "${TMPDIR:-/tmp}/orv-fuzz-$target.XXXXXX")"
trap 'rm -rf "$work"' EXIT
corpus="$build/corpus-$target"
mkdir -p "$corpus"
export ORV_FUZZ_DIR="$work/files"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
"$build/bin/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
  -print_final_stats=1 "$@" "$corpus" "$seeds"
