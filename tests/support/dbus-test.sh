#!/usr/bin/env bash
# Runs one test program under its own session bus. Without dbus-run-session the test is skipped
# (exit 77), except under CI=true, where every dependency is installed and a missing one fails.
if ! command -v dbus-run-session >/dev/null 2>&1; then
  if [ "${CI:-}" = "true" ]; then
    echo "dbus-run-session is not installed" >&2
    exit 1
  fi
  echo "dbus-run-session is not installed: skipped" >&2
  exit 77
fi
# A server started for automation stays ten seconds after its last client; the cases start one
# server each and wait for it to end, so they run with a shorter grace period.
export ORV_AUTOMATION_GRACE_MS="${ORV_AUTOMATION_GRACE_MS:-1000}"
# Programs the bus starts for a case get the engine timings of the virtual recorders, as the
# programs a test starts itself do.
export ORV_ENGINE_TIMINGS="${ORV_ENGINE_TIMINGS:-fast}"
exec dbus-run-session -- "$@"
