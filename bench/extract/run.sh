#!/usr/bin/env bash
# Extraction benchmark: makes a 1 GiB 7z archive of mixed content once (cached in the build
# tree), then times Extract7z, bsdtar -xf and 7zz x on it, several rounds each, and prints
# the medians and ratios. Usage: bench/extract/run.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
rounds=${2:-5}
bytes=$((1 << 30))
data="$build/bench-data/extract"
archive="$data/mixed-1g.7z"

cmake --build "$build" --target extract_bench >/dev/null
mkdir -p "$data"
if [ ! -f "$archive" ]; then
  echo "making $archive (once)"
  rm -rf "$data/tree"
  "$build/bench/extract_bench" generate "$data/tree" "$bytes"
  # The program's default method (LZMA2, solid) at a fast level, so that making it takes minutes.
  (cd "$data/tree" && nice 7z a -mx=1 ../mixed-1g.7z.part . >/dev/null)
  mv "$data/mixed-1g.7z.part" "$archive"
  rm -rf "$data/tree"
fi
"$build/bench/extract_bench" measure "$archive" "$data/work" "$rounds" "$bytes"
