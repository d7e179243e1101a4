#!/usr/bin/env bash
# Runs the built suite several times in a row and stops at the first run with a failure: the
# check that the tests hold on a busy machine (run a second build or `stress-ng --cpu 4` beside
# it). Builds nothing; run scripts/test.sh (or scripts/build.sh) first.
#   scripts/test-repeat.sh RUNS [ctest arguments]     e.g. scripts/test-repeat.sh 10 --parallel 4
# Each run's log is kept as $build/Testing/repeat-<n>.log; one line per run says its time and
# result, and the load average when it ended.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 RUNS [ctest arguments]" >&2
  exit 2
fi
runs="$1"
shift
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORV_BUILD_DIR:-$top/build}"
cd "$build"
mkdir -p Testing
for n in $(seq 1 "$runs"); do
  start=$(date +%s)
  if ctest --output-on-failure --timeout 900 "$@" > "Testing/repeat-$n.log" 2>&1; then
    result=passed
  else
    result=FAILED
  fi
  end=$(date +%s)
  printf 'run %d: %s in %d s (load %s)\n' "$n" "$result" "$((end - start))" "$(cut -d' ' -f1-3 /proc/loadavg)"
  if [ "$result" = FAILED ]; then
    grep -E '^\s*[0-9]+ - |tests passed' "Testing/repeat-$n.log" || true
    exit 1
  fi
done
