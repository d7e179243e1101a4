#!/usr/bin/env bash
# Runs the seeded stress test of orvqm (random operations and faults against a reference tree,
# StressFuseTest in driver_storage_fuse_tests) with new seeds until the time is up, and keeps the
# output of every seed that fails. As root (FUSE), from a configured build:
#   bench/orvqm-stress.sh [BUILD_DIR] [HOURS] [OPS_PER_SEED]
# Defaults: build, 2 hours, 3000 operations per seed (each seed runs on DVD-RAM, CD-RW and CD-R;
# ORV_STRESS_MEDIA=cd-r,dvd-ram picks kinds), with every fault the test has: refused writes, the
# daemon killed, and power cuts inside a commit's writes (ORV_STRESS_MORE=2 leaves the cuts out).
# A failing seed's log holds every operation with its answer (ORV_STRESS_TRACE).
set -u
BUILD=${1:-build}
HOURS=${2:-2}
OPS=${3:-3000}
BIN=$BUILD/bin/driver_storage_fuse_tests
case "$HOURS" in ''|*[!0-9.]*) echo "orvqm-stress: HOURS must be a number, not '$HOURS'" >&2; exit 2;; esac
case "$OPS" in ''|*[!0-9]*) echo "orvqm-stress: OPS_PER_SEED must be a number, not '$OPS'" >&2; exit 2;; esac
[ -x "$BIN" ] || { echo "orvqm-stress: $BIN is missing (cmake --build $BUILD --target driver_storage_fuse_tests orvqm qmcmd vdrive)" >&2; exit 2; }
OUT=$(mktemp -d "${TMPDIR:-/tmp}/orvqm-stress.XXXXXX")
END=$(( $(date +%s) + $(awk "BEGIN { printf \"%d\", $HOURS * 3600 }") ))
runs=0 failed=0
echo "orvqm-stress: seeds of $OPS operations until $(date -d @"$END"), failures kept in $OUT"
while [ "$(date +%s)" -lt "$END" ]; do
  seed=$(( (RANDOM << 15 | RANDOM) + 1 ))
  log=$OUT/seed-$seed.log
  if ORV_STRESS_TRACE=1 ORV_STRESS_SEED=$seed ORV_STRESS_OPS=$OPS timeout 3600 "$BIN" \
      --gtest_filter='StressFuseTest.Seeded*' >"$log" 2>&1; then
    rm -f "$log"
  else
    failed=$((failed + 1))
    echo "orvqm-stress: seed $seed failed: $log"
  fi
  runs=$((runs + 1))
done
echo "orvqm-stress: $runs seeds of $OPS operations, $failed failed (ORV_STRESS_SEED=N ORV_STRESS_OPS=$OPS $BIN --gtest_filter='StressFuseTest.Seeded*' runs one again)"
[ "$failed" -eq 0 ]
