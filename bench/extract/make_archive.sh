#!/usr/bin/env bash
# Makes, once, the 1 GiB mixed-content archive the benchmarks share (cached in the build tree)
# and prints its path. 7z's default method at level 5: LZMA2 compressed on every core, which
# puts a large input into several solid blocks. Other sizes and 7z switches make archives of their
# own (-mmt=8: one stream whose dictionary is reset on the way).
# Usage: bench/extract/make_archive.sh BUILD_DIR [BYTES [7Z_SWITCHES...]]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
bytes=${2:-$((1 << 30))}
shift $(($# >= 2 ? 2 : 1))
switches=("$@")
data="$(cd "$build" && pwd)/bench-data/extract"
archive="$data/mixed-1g-mx5.7z"
if [ "$bytes" != $((1 << 30)) ] || [ ${#switches[@]} -gt 0 ]; then
  archive="$data/mixed-$bytes$(printf '%s' "${switches[@]}" | tr -c 'a-zA-Z0-9=' '_').7z"
fi
mkdir -p "$data"
if [ ! -f "$archive" ]; then
  echo "making $archive (once; takes a while)" >&2
  rm -rf "$data/tree"
  "$build/bench/extract_bench" generate "$data/tree" "$bytes"
  (cd "$data/tree" && nice 7z a -mx=5 "${switches[@]}" "$archive.part" . >/dev/null)
  mv "$archive.part" "$archive"
  rm -rf "$data/tree"
fi
echo "$archive"
