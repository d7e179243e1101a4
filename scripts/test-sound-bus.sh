#!/usr/bin/env bash
# The sound tests in the shell the README sets up, `dbus-run-session -- bash`: one sound test
# program's cases in parallel, each case a process with a private sound server of its own, all of
# them beside each other under the one session bus they inherit. A test's sound server must keep
# off that bus: one that joined it would claim the bus names the others' servers need, and they
# would fail. scripts/test.sh runs this after the whole suite (CI runs scripts/test.sh).
#   scripts/test-sound-bus.sh [ctest arguments...]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORV_BUILD_DIR:-$top/build}"
if ! command -v dbus-run-session >/dev/null 2>&1; then
  echo "test-sound-bus.sh: dbus-run-session is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
cd "$build"
echo "test-sound-bus.sh: burner_audio_playback_tests under one session bus, its cases side by side"
exec dbus-run-session -- bash -c 'exec ctest --output-on-failure --parallel 6 --timeout 300 \
  -R "^burner_audio_playback_tests\\.PlaybackTest\\." "$@"' test-sound-bus "$@"
