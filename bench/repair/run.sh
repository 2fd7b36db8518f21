#!/usr/bin/env bash
# One-off measure of a repair's fetch: a 1 GiB archive of one LZMA2 block (64 files of 16 MiB,
# a small file named to lie in the middle), made once; the small file is restored from the parts
# fetched from a loopback nginx host. Prints the bytes fetched against the archive's size.
# Usage: bench/repair/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target repair_bench morvane-publisher >/dev/null
data="$build/bench-data/repair"
archive="$data/site/one-block-1g.7z"
mkdir -p "$data/site"
if [ ! -f "$archive" ]; then
  rm -rf "$data/tree"
  mkdir -p "$data/tree"
  for i in $(seq -w 0 31); do head -c $((16 << 20)) /dev/urandom > "$data/tree/a$i.bin"; done
  echo "the small file in the middle" > "$data/tree/m_middle.txt"
  for i in $(seq -w 0 31); do head -c $((16 << 20)) /dev/urandom > "$data/tree/z$i.bin"; done
  (cd "$data/tree" && nice 7zz a -mx=1 -ms=on -ms=8g -mmt=2 ../site/one-block-1g.7z.part . >/dev/null)
  mv "$archive.part" "$archive"
  cp "$data/tree/m_middle.txt" "$data/m_middle.txt"
  rm -rf "$data/tree"
fi
7zz l -slt "$archive" | grep -E '^Blocks = ' || true
nice "$build/bench/repair_bench" "$archive" m_middle.txt "$data/m_middle.txt" "$data/work"
