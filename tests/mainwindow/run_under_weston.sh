#!/usr/bin/env bash
# Runs a test program once on Qt's Wayland platform, under a headless weston of its own.
# Usage: run_under_weston.sh PROGRAM [ARGS...]
set -uo pipefail
runtime=$(mktemp -d "${TMPDIR:-/tmp}/morvane-weston.XXXXXX")
chmod 700 "$runtime"
socket="morvane-test-$$"
# pixman renders real pixels and --debug lets weston-screenshooter take them.
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --use-pixman --debug --socket="$socket" \
  --idle-time=0 --width=1600 --height=1000 --no-config >"$runtime/weston.log" 2>&1 &
weston_pid=$!
stop_weston() {
  kill "$weston_pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$weston_pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$weston_pid" 2>/dev/null
  wait "$weston_pid" 2>/dev/null
  rm -rf "$runtime"
}
trap stop_weston EXIT
for _ in $(seq 100); do
  [ -S "$runtime/$socket" ] && break
  kill -0 "$weston_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -S "$runtime/$socket" ]; then
  echo "weston did not start:" >&2
  cat "$runtime/weston.log" >&2
  exit 1
fi
env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" \
  QT_QPA_PLATFORM=wayland "$@"
