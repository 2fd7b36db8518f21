#!/usr/bin/env bash
# Extraction benchmark: makes a 1 GiB 7z archive of mixed content once (cached in the build
# tree), then times Extract7z, bsdtar -xf and 7zz x on it, several rounds each, and prints
# the medians and ratios. Usage: bench/extract/run.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
rounds=${2:-5}
cmake --build "$build" --target extract_bench >/dev/null
archive=$(bench/extract/make_archive.sh "$build")
"$build/bench/extract_bench" measure "$archive" "$build/bench-data/extract/work" "$rounds" $((1 << 30))
