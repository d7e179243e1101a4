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
exec dbus-run-session -- "$@"
