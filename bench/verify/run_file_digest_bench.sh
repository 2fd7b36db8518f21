#!/usr/bin/env bash
# FileDigest of a 1 GiB file in the page cache against md5sum and xxhsum -H0 (XXH32), timed in
# the same run, rounds interleaved; prints the median speeds and FileDigest's ratios to both.
# Usage: bench/verify/run_file_digest_bench.sh BUILD_DIR [ROUNDS]   (BUILD_DIR: an optimised build)
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [ROUNDS]}
rounds=${2:-7}
digest=$build/bin/file_digest_bench
for tool in "$digest" md5sum xxhsum; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/one-gib.bin
bytes=$((1 << 30))
head -c "$bytes" /dev/urandom >"$file"
cat "$file" >/dev/null  # into the page cache

. "$(dirname "$0")/timing.sh"

: >"$work/digest" ; : >"$work/md5" ; : >"$work/xxh"
for ((i = 0; i < rounds; i++)); do
  elapsed_us "$digest" "$file" >>"$work/digest"
  elapsed_us md5sum "$file" >>"$work/md5"
  elapsed_us xxhsum -H0 "$file" >>"$work/xxh"
done

d=$(median <"$work/digest"); m=$(median <"$work/md5"); x=$(median <"$work/xxh")
awk -v b="$bytes" -v d="$d" -v m="$m" -v x="$x" -v r="$rounds" 'BEGIN {
  printf "1 GiB in the page cache, median of %d rounds\n", r
  printf "  FileDigest   %7.0f MB/s\n", b / d
  printf "  md5sum       %7.0f MB/s\n", b / m
  printf "  xxhsum -H0   %7.0f MB/s\n", b / x
  printf "  FileDigest / md5sum     %.2fx (goal 2.5x or more)\n", m / d
  printf "  FileDigest / xxhsum -H0 %.2fx (goal 0.5x or more)\n", x / d
}'
