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
# A failing entry's output scrolls far up a log of two thousand entries, and a CI page shows only
# the last lines; so after everything each failing entry is said once more, briefly (from its
# first failure, 30 lines), from the log of this ctest run, which is kept whole (the sound tests'
# run below writes a log of its own over it).
failures="$build/Testing/failures-of-the-last-run.txt"
rm -f "$failures"
if [ "$status" -ne 0 ] && [ -f Testing/Temporary/LastTest.log ]; then
  cp Testing/Temporary/LastTest.log Testing/LastTest-of-the-failed-run.log
  # Every failing entry by name, those that never ran (no program to start) too; then what each
  # one that ran printed.
  sed 's/^[0-9]*:/failed: /' Testing/Temporary/LastTestsFailed.log > "$failures" 2>/dev/null || true
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3; n = 0; inout = 0; next }
    /^Output:/ { inout = 1; next }
    /^<end of output>/ { inout = 0; next }
    inout { out[n++] = $0; next }
    /^Test Failed\./ {
      print "==== " name " (" $0 ")"
      first = -1
      for (i = 0; i < n; i++) if (out[i] ~ /Failure|FAILED|Timeout|timed out|Segmentation|Abort|terminate|exception/) { first = i; break }
      if (first < 0) first = (n > 30) ? n - 30 : 0
      last = (first + 30 < n) ? first + 30 : n
      if (first > 0) print "[... " first " lines before]"
      for (i = first; i < last; i++) print out[i]
      if (last < n) print "[... " n - last " lines after]"
    }' Testing/Temporary/LastTest.log >> "$failures" || true
fi
# The whole suite (no arguments, as CI runs it): then the sound tests once more, side by side in
# the README's shell with a session bus; they run whether or not ctest passed, and a failure of
# either fails the whole.
if [ $# -eq 0 ]; then
  if [ "$status" -ne 0 ]; then
    echo "scripts/test.sh: ctest failed (exit $status); the sound tests with a session bus run all the same" >&2
  fi
  "$top/scripts/test-sound-bus.sh" || status=$?
fi
if [ -s "$failures" ]; then
  echo "scripts/test.sh: what the failing entries printed (from the first failure; whole in $build/Testing/LastTest-of-the-failed-run.log):" >&2
  cat "$failures" >&2
fi
exit "$status"
