#!/usr/bin/env bash
# Extraction benchmark: makes a 1 GiB 7z archive of mixed content once (cached in the build
# tree), then times Extract7z, bsdtar -xf and 7zz x on it, several rounds each, and prints
# the medians and ratios. Usage: bench/extract/run.sh [BUILD_DIR] [ROUNDS] [BYTES [7Z_SWITCHES...]]
# e.g. bench/extract/run.sh build-rel 3 $((256 << 20)) -mmt=8   (one stream with dictionary resets)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
rounds=${2:-5}
bytes=${3:-$((1 << 30))}
shift $(($# >= 3 ? 3 : $#))
cmake --build "$build" --target extract_bench >/dev/null
archive=$(bench/extract/make_archive.sh "$build" "$bytes" "$@")
"$build/bench/extract_bench" measure "$archive" "$build/bench-data/extract/work" "$rounds" "$bytes"
