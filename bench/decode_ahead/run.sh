#!/usr/bin/env bash
# Decoding-ahead benchmark: makes a mixed-content 7z archive once (7z a -mx=5, cached in the
# build tree), then times DecodeAhead on the whole file against 7zz t, several rounds each.
# Usage: bench/decode_ahead/run.sh [BUILD_DIR] [ROUNDS] [MIB]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
rounds=${2:-5}
mib=${3:-512}
cmake --build "$build" --target decode_ahead_bench extract_bench >/dev/null
data="$build/bench-data/decode_ahead"
archive="$data/mixed-${mib}m-mx5.7z"
mkdir -p "$data"
if [ ! -f "$archive" ]; then
  echo "making $archive (once; takes a while)" >&2
  rm -rf "$data/tree"
  "$build/bench/extract_bench" generate "$data/tree" $((mib << 20))
  (cd "$data/tree" && nice 7z a -mx=5 "../$(basename "$archive").part" . >/dev/null)
  mv "$archive.part" "$archive"
  rm -rf "$data/tree"
fi
"$build/bench/decode_ahead_bench" "$archive" "$data" "$rounds"
