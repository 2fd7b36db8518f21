#!/usr/bin/env bash
# Whole-install benchmark: lays out a game once (the 1 GiB mixed archive of the extraction
# benchmark with the game's starter added, and two 64 MiB packages) for three loopback nginx
# HTTPS hosts, then times morvane-headless against curl + 7zz x, unlimited and at 40 MB/s per
# connection. Usage: bench/install/run.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
rounds=${2:-3}
cmake --build "$build" --target install_bench extract_bench morvane-headless morvane-publisher >/dev/null
archive=$(bench/extract/make_archive.sh "$build")
data="$build/bench-data/install"
site="$data/site"
version=1.0.3
if [ ! -f "$site/en_my/version.dat" ]; then
  rm -rf "$data/staged" "$data/starter" "$site"
  mkdir -p "$data/staged/1" "$data/staged/2" "$data/starter"
  cp "$archive" "$data/staged/1/morvane.7z"
  printf '#!/bin/sh\n{ echo started; echo "folder=$(pwd)"; } > played.txt\n' > "$data/starter/play.exe"
  chmod 755 "$data/starter/play.exe"
  (cd "$data/starter" && 7z a -t7z -mx=5 ../staged/1/morvane.7z play.exe >/dev/null)
  head -c $((64 << 20)) /dev/urandom > "$data/staged/2/art.vpk"
  head -c $((64 << 20)) /dev/urandom > "$data/staged/2/data.vpk"
  mkdir -p "$site/en_my/$version" "$site/en_my/1" "$site/en_my/2" "$site/1" "$site/2"
  "$build/bin/morvane-publisher" mklist "$data/staged" > "$site/en_my/$version/checkdownloadlist.dat"
  printf '%s\r\n' "$version" > "$site/en_my/version.dat"
  for f in 1/morvane.7z 2/art.vpk 2/data.vpk; do
    ln -f "$data/staged/$f" "$site/en_my/$f"
    ln -f "$data/staged/$f" "$site/$f"
  done
fi
"$build/bin/morvane-publisher" make-certs "$data/certs" >/dev/null
"$build/bench/install_bench" "$site" "$data/certs" "$data/work" "$rounds"
