#!/bin/bash
# Installs the build tree into a temporary prefix and runs every program from there alone, as a
# user would: PATH is the prefix's bin and the system's, nothing of the build tree is in the
# environment, LD_LIBRARY_PATH is unset. Each program is started in a mode that ends by itself
# and shows that it found its libraries and data. Every wait is bounded.
# usage: install-test.sh BUILD_DIR
set -u -o pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-install-test.XXXXXX")
daemon_pid=""
cleanup() {
  if [ -n "$daemon_pid" ]; then kill -KILL "$daemon_pid" 2>/dev/null; wait "$daemon_pid" 2>/dev/null; fi
  if grep -q " $work/mnt " /proc/self/mountinfo 2>/dev/null; then fusermount3 -u -z "$work/mnt" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
step() { echo "--- $*"; }

home="$work/home"
# A prefix in the user's home, as a user installs for themselves (the autostart entry then goes
# to the user's autostart folder, not the system's).
prefix="$home/apps"
mkdir -p "$home" "$work/runtime" && chmod 700 "$work/runtime"

# The environment every installed program runs in: the prefix and the system, a home of its own.
run_env=(env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$home" XDG_CONFIG_HOME="$home/.config"
  XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
  XDG_RUNTIME_DIR="$work/runtime" ORV_VDRIVE_DIR="$work/vdrives" QT_QPA_PLATFORM=offscreen
  LANG=C.UTF-8 ORV_AUTOMATION_GRACE_MS=500)
run() { "${run_env[@]}" "$@"; }
# run, bounded: the command's own status, 124 when it outlived the bound.
runb() { local secs=$1; shift; run timeout -k 5 "$secs" "$@"; }
# Runs a command that must succeed; its output in OUT.
OUT=""
expect_ok() { local what=$1 st=0; shift; OUT=$("$@" 2>&1) || st=$?; [ $st = 0 ] && return 0; fail "$what: exit $st"; echo "$OUT" >&2; return 1; }

# --- the install itself, into the prefix (the registry value qmcmd install writes lands in the
# private home) and staged with DESTDIR for another prefix.
step "cmake --install"
if ! run cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAILED: cmake --install" >&2
  exit 1
fi
grep -qi "warning" "$work/install.log" && { fail "the install warned"; cat "$work/install.log" >&2; }
# What the user's install writes beside the prefix: the packet-writing settings value into the
# user's registry (a second qmcmd install finds it) and the autostart entry (checked below).
step "the user's install wrote the packet-writing settings value"
expect_ok "qmcmd install after the install" run "$prefix/bin/qmcmd" install &&
  { grep -q "QMSettings is set already" <<<"$OUT" || fail "the install wrote no packet-writing settings value: $OUT"; }
# A staged install, by a packager with a home of their own: nothing is written outside the staged
# prefix, neither into the packager's settings nor their autostart folder nor the system's.
step "cmake --install with DESTDIR"
packager="$work/packager"
mkdir -p "$packager"
if ! env -i PATH=/usr/bin:/bin HOME="$packager" XDG_RUNTIME_DIR="$work/runtime" DESTDIR="$work/stage" \
    cmake --install "$build" --prefix /opt/orv >"$work/stage.log" 2>&1; then
  cat "$work/stage.log" >&2; fail "staged install"
fi
outside=$(find "$work/stage" -mindepth 1 -path "$work/stage/opt/orv" -prune -o ! -path "$work/stage/opt" -print)
[ -z "$outside" ] || fail "the staged install wrote outside the staged prefix: $outside"
[ -z "$(find "$packager" -mindepth 1 -print -quit)" ] ||
  fail "the staged install wrote into the packager's home: $(find "$packager" -mindepth 1)"
grep -q "run 'qmcmd install' once installed" "$work/stage.log" ||
  fail "the staged install does not say the packet-writing settings value is left to the package"
for f in bin/discwright lib/libORVHW.so share/orv/album/blank.mpg share/dbus-1/services/org.orv.Discwright.service; do
  [ -e "$work/stage/opt/orv/$f" ] || fail "staged install lacks /opt/orv/$f"
done
grep -qx "Exec=/opt/orv/bin/discwright /Automation" "$work/stage/opt/orv/share/dbus-1/services/org.orv.Discwright.service" ||
  fail "staged D-Bus service does not name /opt/orv/bin/discwright"
grep -q "$work" -r "$work/stage/opt/orv/share" && fail "a staged file names the staging folder"

# --- the control centre's autostart entry: the user's install puts it in the user's autostart
# folder, the staged one below the staged prefix (etc/xdg/autostart, for the package to place);
# each is a valid entry that starts the installed qmctrl.
step "autostart entry"
check_autostart() {
  local entry=$1 program=$2 out
  [ -f "$entry" ] || { fail "no autostart entry $entry"; return; }
  if command -v desktop-file-validate >/dev/null; then
    out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate $entry: $out"
  else
    fail "desktop-file-validate is missing (desktop-file-utils)"
  fi
  grep -qx "Exec=$program" "$entry" || fail "$entry does not start $program: $(grep '^Exec=' "$entry")"
  grep -qx "Type=Application" "$entry" || fail "$entry is no application entry"
}
check_autostart "$home/.config/autostart/qmctrl-autostart.desktop" "$prefix/bin/qmctrl"
[ -x "$prefix/bin/qmctrl" ] || fail "the autostart entry names $prefix/bin/qmctrl, which is not installed"
check_autostart "$work/stage/opt/orv/etc/xdg/autostart/qmctrl-autostart.desktop" /opt/orv/bin/qmctrl
[ -e "$work/stage/opt/orv/bin/qmctrl" ] || fail "the staged autostart entry names a qmctrl not staged"

# --- what the programs find beside themselves.
step "layout"
for f in bin/discwright bin/copyloom bin/reelmark bin/orvqm bin/qmcmd bin/qmshex bin/dwtool bin/clcmd bin/rmcmd \
         bin/vdrive share/orv/TIPS.INF lib/libORVHW.so lib/libzederu.so lib/libreadcomp.so lib/libplatform_vdrive.so \
         lib/libavi2vcd.so lib/libavi2svcd.so lib/libbmp2vcd.so lib/libavi2dvd.so \
         share/orv/album/blank.mpg share/orv/album/next.bmp share/orv/help share/orv/reelmark-help/index.html \
         share/applications/discwright.desktop share/applications/copyloom.desktop share/applications/reelmark.desktop \
         share/dbus-1/services/org.orv.Discwright.service share/dbus-1/services/org.orv.Copyloom.service \
         share/kio/servicemenus/qmshex.desktop share/nautilus-python/extensions/qmshex-nautilus.py; do
  [ -e "$prefix/$f" ] || fail "the install lacks $f"
done
# Data goes to share, programs alone to bin.
for f in "$prefix"/bin/*; do [ -x "$f" ] || fail "bin holds ${f#"$prefix"/}, which is no program"; done
[ -x "$prefix/share/kio/servicemenus/qmshex.desktop" ] || fail "the Dolphin service menu is not executable"
grep -q "^Exec=$prefix/bin/qmshex " "$prefix/share/kio/servicemenus/qmshex.desktop" || fail "Dolphin entry names another qmshex"
grep -q "\"$prefix/bin/qmshex\"" "$prefix/share/nautilus-python/extensions/qmshex-nautilus.py" || fail "Nautilus entry names another qmshex"
grep -qx "Exec=$prefix/bin/copyloom /Automation" "$prefix/share/dbus-1/services/org.orv.Copyloom.service" ||
  fail "copyloom's D-Bus service names another program"
if grep -rqs "$build" "$prefix/share"; then fail "an installed file names the build tree"; fi

# --- every installed ELF file finds its libraries, none of them in the build tree.
step "ldd"
elves=0
while IFS= read -r -d '' f; do
  head -c 4 "$f" | grep -q "ELF" || continue
  elves=$((elves + 1))
  libs=$(env -i ldd "$f" 2>&1)
  if grep -q "not found" <<<"$libs"; then fail "ldd $f:"; grep "not found" <<<"$libs" >&2; fi
  if grep -q "$build" <<<"$libs"; then fail "$f resolves libraries in the build tree"; fi
  if readelf -d "$f" | grep -q "$build"; then fail "$f keeps a search path into the build tree"; fi
done < <(find "$prefix/bin" "$prefix/lib" -type f -print0)
[ "$elves" -ge 18 ] || fail "only $elves ELF files installed"

# --- the command-line tools.
step "--help"
for p in discwright reelmark vdrive dwtool qmshex rmcmd; do
  out=$(runb 30 "$p" --help 2>&1) || fail "$p --help: exit $?"
  grep -qi "usage" <<<"$out" || fail "$p --help printed no usage"
done

step "vdrive, dwtool, clcmd: a data disc written and copied into an image"
mkdir -p "$work/docs" && echo "a letter" >"$work/docs/letter.txt" && head -c 300000 /dev/urandom >"$work/docs/data.bin"
cd "$work" || exit 1
expect_ok "vdrive list" runb 30 vdrive list
expect_ok "vdrive insert" runb 30 vdrive insert E cd-r
# udf201 goes through libzederu, the writing through libORVHW: both loaded by name.
expect_ok "dwtool new" runb 60 dwtool new disc.vcd --data "$work/docs" --label DOCS --fs iso2,joliet,udf201
expect_ok "dwtool write" runb 120 dwtool write disc.vcd --to E
expect_ok "vdrive export" runb 30 vdrive export E disc.cue
expect_ok "clcmd image" runb 120 clcmd image E "$work/copy.cue" --precision low
[ -s "$work/copy.bin" ] || [ -n "$(ls "$work"/copy*.bin 2>/dev/null)" ] || fail "clcmd wrote no image"
if command -v cd-info >/dev/null; then
  cd-info --no-device-info --cue-file disc.cue 2>&1 | grep -q "DOCS" || fail "cd-info does not see the volume DOCS"
fi

step "qmcmd and orvqm on a private vdrive folder"
expect_ok "vdrive eject" runb 30 vdrive eject E
expect_ok "vdrive insert cd-rw" runb 30 vdrive insert E cd-rw
expect_ok "qmcmd format" runb 60 qmcmd format E --class 3 --udf 2.01 --label INSTALLED
expect_ok "qmcmd probe" runb 30 qmcmd probe E && { grep -q "INSTALLED" <<<"$OUT" || fail "qmcmd probe does not show the label: $OUT"; }
if [ "$(id -u)" = 0 ] && [ -w /dev/fuse ] && command -v fusermount3 >/dev/null; then
  mkdir -p "$work/mnt"
  "${run_env[@]}" orvqm --mount "E=$work/mnt" 2>"$work/orvqm.log" &
  daemon_pid=$!
  mounted=0
  # Bounded wait for the daemon's own word that the mount stands.
  for _ in $(seq 300); do
    grep -q "mounted on" "$work/orvqm.log" && { mounted=1; break; }
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$mounted" = 1 ]; then
    expect_ok "qmcmd drives" runb 30 qmcmd drives && { grep -q "E" <<<"$OUT" || fail "qmcmd drives does not list E: $OUT"; }
    echo "through the mount" >"$work/mnt/hello.txt" || fail "writing through the mount"
    fusermount3 -u "$work/mnt" || fail "fusermount3 -u"
    if timeout 30 tail --pid="$daemon_pid" -f /dev/null; then wait "$daemon_pid" || fail "orvqm ended with $?"; fi
    daemon_pid=""
  else
    fail "orvqm did not mount:"; cat "$work/orvqm.log" >&2
  fi
else
  echo "(no FUSE here: orvqm shown to start only)"
  out=$(runb 30 orvqm 2>&1); [ $? = 2 ] && grep -q "usage: orvqm" <<<"$out" || fail "orvqm did not start: $out"
fi

step "rmcmd: a photo album project"
mkdir -p "$work/pics/Rome"
ffmpeg -v error -f lavfi -i testsrc2=size=640x480 -frames:v 1 "$work/pics/Rome/one.jpg" || fail "ffmpeg picture"
expect_ok "rmcmd new" runb 60 rmcmd new photos.vcp --mode album --name Holiday "$work/pics/Rome"

step "qmshex"
expect_ok "qmshex menu" runb 30 qmshex menu "$work"

# --- the window programs, offscreen, on a private session bus that knows the prefix's services.
step "rmcmd create (album rendered with libbmp2vcd and the album data) hands the disc to discwright, copyloom: both started by D-Bus activation from the installed services"
cat >"$work/bus.sh" <<'BUS'
#!/bin/bash
# Runs inside dbus-run-session: a call to each name starts the installed program for
# automation; it ends by itself after the grace time once no client holds it.
set -u
st=0
# The album's stills, menus and pages rendered, the disc project handed over: discwright started.
timeout 120 rmcmd create photos.vcp || { echo "FAILED: rmcmd create: exit $?" >&2; st=1; }
for name in org.orv.Discwright org.orv.Copyloom; do
  if ! timeout 60 gdbus introspect --session --dest "$name" --object-path / >/dev/null; then
    echo "FAILED: $name was not started from the installed service" >&2; st=1; continue
  fi
  pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" | sed -n "s/.*uint32 \([0-9]*\).*/\1/p")
  exe=$(readlink "/proc/$pid/exe")
  case "$exe" in "$ORV_PREFIX"/bin/*) ;; *) echo "FAILED: $name is served by $exe" >&2; st=1 ;; esac
  timeout 60 tail --pid="$pid" -f /dev/null || { echo "FAILED: $name did not end by itself" >&2; kill -KILL "$pid"; st=1; }
done
exit $st
BUS
chmod +x "$work/bus.sh"
runb 240 env ORV_AUTOMATION_GRACE_MS=5000 XDG_DATA_DIRS="$prefix/share:/usr/share" ORV_PREFIX="$prefix" dbus-run-session -- "$work/bus.sh" ||
  fail "D-Bus activation of the installed programs"

step "reelmark: the first start serves its instance channel, a second start hands it a project and ends"
# Started as a simple command, not through the function: $! is then reelmark itself (env execs
# it), which the kill below must reach, not a subshell that would leave it running.
"${run_env[@]}" reelmark >"$work/reelmark.log" 2>&1 &
reelmark_pid=$!
up=0
for _ in $(seq 600); do
  [ -n "$(find "$work/runtime/orv" -name '*REELMARK*' 2>/dev/null | head -1)" ] && { up=1; break; }
  kill -0 "$reelmark_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$up" = 1 ]; then
  expect_ok "second reelmark start" runb 30 reelmark "$work/photos.vcp"
else
  fail "reelmark did not come up:"; cat "$work/reelmark.log" >&2
fi
kill -TERM "$reelmark_pid" 2>/dev/null
timeout 30 tail --pid="$reelmark_pid" -f /dev/null || kill -KILL "$reelmark_pid"
wait "$reelmark_pid" 2>/dev/null

if [ "$failures" -gt 0 ]; then echo "$failures failures" >&2; exit 1; fi
echo "all installed programs ran from $prefix"
