#!/usr/bin/env bash
# The tail after the last byte: one install of a ~100 MiB game (60 MiB of random bytes, 40 MiB of
# text; a 61 MiB archive) from three loopback publisher hosts with the download capped, timing how
# long after the archive's last byte (its rename to the final name) the files are in place and the
# run ends. Usage: bench/install/run_tail.sh [BUILD_DIR] [RATE] [FAULT]
#   RATE   MORVANE_MAX_RATE (default 8M); FAULT a publisher fault for the archive ("norange": the
#   headers cannot be fetched ahead, so the decoder's cache is used as before)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
rate=${2:-8M}
fault=${3:-}
data="$build/bench-data/tail"
if [ ! -f "$data/site/en_my/version.dat" ]; then
  rm -rf "$data"
  mkdir -p "$data/game/data" "$data/game/text" "$data/staged/1" "$data/staged/2"
  head -c $((60 << 20)) /dev/urandom > "$data/game/data/textures.bin"
  for i in $(seq 1 40); do
    seq 1 200000 | sed "s/^/line $i of the game's text /" | head -c $((1 << 20)) > "$data/game/text/t$i.txt" || true
  done
  printf '#!/bin/sh\necho started > played.txt\n' > "$data/game/play.exe"
  chmod 755 "$data/game/play.exe"
  (cd "$data/game" && 7z a -t7z -mx=5 "$data/staged/1/morvane.7z" . > /dev/null)
  head -c $((64 << 10)) /dev/urandom > "$data/staged/2/art.vpk"
  head -c $((64 << 10)) /dev/urandom > "$data/staged/2/data.vpk"
  mkdir -p "$data/site/en_my/1.0.3" "$data/site/en_my/1" "$data/site/en_my/2" "$data/site/1" "$data/site/2"
  "$build/bin/morvane-publisher" mklist "$data/staged" > "$data/site/en_my/1.0.3/checkdownloadlist.dat"
  printf '1.0.3\r\n' > "$data/site/en_my/version.dat"
  for f in 1/morvane.7z 2/art.vpk 2/data.vpk; do
    ln -f "$data/staged/$f" "$data/site/en_my/$f"
    ln -f "$data/staged/$f" "$data/site/$f"
  done
  "$build/bin/morvane-publisher" make-certs "$data/certs" > /dev/null
fi
port=$((20000 + RANDOM % 20000))
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done' EXIT
for i in 1 2 3; do
  faults=()
  [ -n "$fault" ] && faults=(--fault "/en_my/1/morvane.7z=$fault" --fault "/1/morvane.7z=$fault")
  "$build/bin/morvane-publisher" serve --root "$data/site" --https-port $((port + i)) --http-port $((port + 10 + i)) \
    --cert-dir "$data/certs" --cert server "${faults[@]}" > "$data/serve$i.log" 2>&1 &
  pids+=($!)
done
sleep 1
rm -rf "$data/home" "$data/install"
mkdir -p "$data/home"
export MORVANE_PRIMARY_HOST=127.0.0.1:$((port + 1)) MORVANE_CDN_HOST=localhost:$((port + 2))
export MORVANE_SECONDARY_HOST=127.0.0.1:$((port + 3)) MORVANE_CDN_FRAGMENT=localhost
export MORVANE_SECONDARY_FRAGMENT=:$((port + 3))/ MORVANE_REPORT_HOST=127.0.0.1:$((port + 11))
export MORVANE_EXTRA_CA="$data/certs/ca.pem" HOME="$data/home" XDG_CONFIG_HOME="$data/home/.config"
export MORVANE_MAX_RATE=$rate
unset XDG_DATA_HOME XDG_STATE_HOME
start=$(date +%s.%N)
timeout 300 "$build/bin/morvane-headless" --install-to "$data/install/" > "$data/headless.out" 2>&1 < /dev/null &
run=$!
last="" placed=""
# Polled every 10 ms while the run lasts (at most the 300 s above).
while kill -0 $run 2> /dev/null; do
  [ -z "$last" ] && [ -f "$data/install/tmp_download/morvane.7z" ] && last=$(date +%s.%N)
  [ -z "$placed" ] && [ -e "$data/install/text/t9.txt" ] && placed=$(date +%s.%N)
  sleep 0.01
done
wait $run || echo "morvane-headless ended with $?"
end=$(date +%s.%N)
echo "last byte at $(echo "$last - $start" | bc) s; files in place $(echo "$placed - $last" | bc) s later; run ended $(echo "$end - $last" | bc) s later"
grep "extraction:" "$data/home/.local/state/morvane/installer.log"
