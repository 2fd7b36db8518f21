#!/usr/bin/env bash
# Makes, once, the 1 GiB mixed-content archive the benchmarks share (cached in the build tree)
# and prints its path. 7z's default method at level 5: LZMA2 compressed on every core, which
# puts a large input into several solid blocks. Usage: bench/extract/make_archive.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
bytes=$((1 << 30))
data="$build/bench-data/extract"
archive="$data/mixed-1g-mx5.7z"
mkdir -p "$data"
if [ ! -f "$archive" ]; then
  echo "making $archive (once; takes a while)" >&2
  rm -rf "$data/tree"
  "$build/bench/extract_bench" generate "$data/tree" "$bytes"
  (cd "$data/tree" && nice 7z a -mx=5 ../mixed-1g-mx5.7z.part . >/dev/null)
  mv "$data/mixed-1g-mx5.7z.part" "$archive"
  rm -rf "$data/tree"
fi
echo "$archive"
