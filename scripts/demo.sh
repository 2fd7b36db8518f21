#!/usr/bin/env bash
# Sets up, builds, makes the demo game, serves it as the publisher's three download hosts and
# analytics endpoint on loopback, and installs it: with a display (DISPLAY set) in the installer's
# window, where the player clicks Install; otherwise with the terminal runner into ./demo/install.
# Everything else lands under ./demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DMORVANE_CORE_TESTS=OFF -DMORVANE_BENCH=OFF

demo=$PWD/demo
rm -rf "$demo"
mkdir -p "$demo/home/Desktop" "$demo/home/.config/Brightfen"
bin=$PWD/build/bin
"$bin/morvane-publisher" make-certs "$demo/certs"
"$bin/morvane-publisher" mkdemo "$demo/site" 1.0.3

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
# Started in this shell (not in a process substitution) so the trap knows their ids.
serve() {  # NAME: starts one host in the background
  "$bin/morvane-publisher" serve --root "$demo/site" --cert-dir "$demo/certs" \
      --event-log "$demo/events.log" --ready-file "$demo/$1.ready" >/dev/null &
  pids+=($!)
}
ports() {  # NAME: waits for the host's ports and prints "https http"
  for _ in $(seq 100); do [ -s "$demo/$1.ready" ] && break; sleep 0.1; done
  sed -n 's/^https=\([0-9]*\) http=\([0-9]*\)$/\1 \2/p' "$demo/$1.ready"
}
serve primary
serve cdn
serve secondary
read -r p1 h1 < <(ports primary)
read -r p2 _ < <(ports cdn)
read -r p3 _ < <(ports secondary)

export MORVANE_PRIMARY_HOST=127.0.0.1:$p1
export MORVANE_CDN_HOST=localhost:$p2
export MORVANE_SECONDARY_HOST=127.0.0.1:$p3
export MORVANE_CDN_FRAGMENT=localhost
export MORVANE_SECONDARY_FRAGMENT=":$p3/"
export MORVANE_REPORT_HOST=127.0.0.1:$h1
export MORVANE_EXTRA_CA=$demo/certs/ca.pem
export HOME=$demo/home XDG_CONFIG_HOME=$demo/home/.config
unset XDG_DATA_HOME XDG_STATE_HOME

status=0
install=$demo/install
if [ -n "${DISPLAY:-}" ]; then
  echo "demo: the installer's window opens; click Install (More Options changes the folder)"
  "$bin/morvane-downloader" || status=$?
  # The folder the player installed to, from the desktop entry the installer wrote.
  chosen=$(sed -n 's|^Exec="\(.*\)/play.exe"$|\1|p' "$demo/home/Desktop/Orvandel Online.desktop" 2>/dev/null || true)
  [ -n "$chosen" ] && install=$chosen
else
  "$bin/morvane-headless" --install-to "$install" || status=$?
fi
sleep 1
echo
echo "demo: installer exit status $status"
echo "demo: installed files:"; (cd "$install" 2>/dev/null && find . -maxdepth 2 | sort | head -30)
[ -f "$install/played.txt" ] && { echo "demo: the game was started:"; cat "$install/played.txt"; }
[ -f "$demo/home/Desktop/Orvandel Online.desktop" ] && echo "demo: desktop entry $demo/home/Desktop/Orvandel Online.desktop"
[ -f "$demo/home/.local/share/applications/Orvandel Online.desktop" ] && echo "demo: menu entry $demo/home/.local/share/applications/Orvandel Online.desktop"
[ -f "$demo/home/.local/state/morvane/installer.log" ] && echo "demo: the installer's log $demo/home/.local/state/morvane/installer.log"
[ -f "$demo/events.log" ] && echo "demo: $(grep -c '^POST /mobile/event' "$demo/events.log") event reports in $demo/events.log"
exit $status
