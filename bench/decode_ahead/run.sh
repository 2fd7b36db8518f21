#!/usr/bin/env bash
# Decoding-ahead benchmark: times DecodeAhead on the whole of the extraction benchmark's 1 GiB
# mixed archive (7z -mx=5, made once and cached in the build tree) against 7zz t, several rounds
# each, or on ARCHIVE when given; then once following a copy of it made at 40 MB/s.
# Usage: bench/decode_ahead/run.sh [BUILD_DIR] [ROUNDS] [ARCHIVE]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
rounds=${2:-5}
cmake --build "$build" --target decode_ahead_bench extract_bench >/dev/null
archive=${3:-$(bench/extract/make_archive.sh "$build")}
mkdir -p "$build/bench-data/decode_ahead"
"$build/bench/decode_ahead_bench" "$archive" "$build/bench-data/decode_ahead" "$rounds"
