#!/usr/bin/env bash
# Builds the packet-writing file system's daemon (orvqm), its command line (qmcmd), the virtual
# drives (vdrive) and the tests of the driver, of its kernel stand-in (platform/nt) and of the
# virtual drives with AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/ (or
# $ORV_SANITIZE_BUILD_DIR), and runs those tests. Exits non-zero when a test fails or any process
# they started (a daemon, qmcmd, vdrive) reported a finding, even one whose exit nobody checked.
#
# Left out here, as they run in the normal suite: the all-cases-in-one-process duplicates of the
# per-case entries and the cases labelled slow (4 GiB files, full discs hashed by the kernel),
# whose runs under the sanitizers would not fit CI's time; the one case that bounds the daemon's
# resident memory tightly (a deep chain of folders), which under ASan measures its shadow memory
# and quarantine; and the cases that limit the daemon's address space to what it maps (memory
# refused to a running daemon, or to one whose session has read no request yet), where ASan's own
# bookkeeping, not the daemon, meets the limit first and ends the process; and the stress test's
# table of seeds, whose rows together outrun a test's 15 minutes under the sanitizers now that
# every clean unmount is followed by a walk of the medium (the stress cases of single seeds stay;
# the table runs whole in the normal suite). Arguments go to ctest (-R PATTERN runs a subset).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORV_SANITIZE_BUILD_DIR:-$top/build-asan}"
targets=(orvqm qmcmd vdrive dwtool zederu-mkimage platform_nt_tests platform_vdrive_tests platform_vdrive_tools_tests
         platform_vdrive_cdtext_libcdio_tests driver_unit_tests driver_udf_tests driver_namespace_tests
         driver_fuse_tests driver_write_tests driver_control_tests driver_format_tests driver_bridge_tests
         driver_maintenance_tests driver_maintenance_fuse_tests driver_robustness_fuse_tests
         driver_daemon_fuse_tests driver_control_packet_tests driver_storage_fuse_tests driver_exerciser_fuse_tests)
# Optimised with debug information, so that a finding's stack names its lines; the warnings are
# the Release build's to check (the sanitizers' code makes g++ warn where nothing is wrong).
if [ ! -f "$build/CMakeCache.txt" ] || [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=address,undefined \
    -DORV_WERROR=OFF >/dev/null
fi
export NINJA_STATUS="${NINJA_STATUS:-[%f/%t %p %es] }"
jobs="${ORV_SANITIZE_JOBS:-$(nproc)}"
echo "sanitize-check: building ${#targets[@]} targets with ASan and UBSan in $build"
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"

# Every finding of every process goes to a file of its own as well as to standard error; UBSan
# stops the process at its first finding, as ASan does.
reports="$(mktemp -d "${TMPDIR:-/tmp}/orv-sanitize.XXXXXX")"
export ASAN_OPTIONS="log_path=$reports/asan:log_exe_name=1:detect_leaks=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="log_path=$reports/ubsan:log_exe_name=1:halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$top/scripts/sanitize-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

programs='^(platform_nt_tests|platform_vdrive_tests|platform_vdrive_tools_tests|platform_vdrive_cdtext_libcdio_tests|driver_[a-z_]+_tests)\.'
left_out='AllCasesInOneProcess$|^driver_daemon_fuse_tests\.DaemonFuseTest\.ADeepChainOfFoldersEndsAtThePathBoundInBoundedMemory$'
left_out+='|^driver_daemon_fuse_tests\.ThreadsFuseTest\.ACopyThatMeetsRefusedMemoryIsAnsweredEnomemAndTheDaemonServesOn$'
left_out+='|^driver_daemon_fuse_tests\.ThreadsFuseTest\.MemoryRefusedBeforeTheFirstRequestLeavesNoAccessWaiting$'
left_out+='|^driver_storage_fuse_tests\.StressFuseTest\.SeededOperationsWithFaultsKeepEveryFileTheDaemonAccepted$'
cd "$build"
status=0
ctest --output-on-failure --parallel "$jobs" --timeout 900 -R "$programs" -E "$left_out" -LE slow "$@" || status=$?

if compgen -G "$reports/*" >/dev/null; then
  echo "sanitize-check: the sanitizers reported findings:" >&2
  for f in "$reports"/*; do
    echo "----- $(basename "$f")" >&2
    cat "$f" >&2
  done
  status=1
fi
rm -rf "$reports"
if [ "$status" -eq 0 ]; then
  echo "sanitize-check: every test passed, no sanitizer finding"
fi
exit "$status"
