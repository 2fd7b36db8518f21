#!/usr/bin/env bash
# `morvane-headless --verify` of a 1 GiB install (a few large files and thousands of small ones,
# in the page cache) against `xxhsum -H0 -c` of a check file for the same files, timed in the same
# run, rounds interleaved; prints the median speeds and the ratio.
# Usage: bench/verify/run_install_verify_bench.sh BUILD_DIR [ROUNDS]   (BUILD_DIR: an optimised build
# with bin/morvane-headless and bin/file_digest_bench)
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-5}
headless=$build/bin/morvane-headless
digest=$build/bin/file_digest_bench
for tool in "$headless" "$digest" xxhsum; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
game=$work/install
mkdir -p "$game/tmp_download" "$game/data"
# 4 files of 192 MiB and 4096 of 64 KiB (some a little shorter, so not every one ends on a block).
for i in 0 1 2 3; do head -c $((192 << 20)) /dev/urandom >"$game/data/big$i.pak"; done
for d in $(seq 0 63); do
  mkdir -p "$game/small/$d"
  for f in $(seq 0 63); do head -c $((65536 - (f % 3) * 7)) /dev/urandom >"$game/small/$d/$f.dat"; done
done
bytes=$(find "$game" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
files=$(find "$game" -type f | wc -l)

# The install manifest (the format README.md describes) and the check file, for the same files.
( cd "$game" && find data small -type f | sort >"$work/list" )
{
  echo "morvane-manifest 1"
  printf 'version\tbench\ninstalled\t0\n'
  ( cd "$game" && xargs -d '\n' "$digest" <"$work/list" ) | while read -r hex path; do
    printf 'file\t%s\t0644\t0.0\t%s\t%s\n' "$(stat -c %s "$game/$path")" "$hex" "$path"
  done
} >"$game/tmp_download/install_manifest.txt"
( cd "$game" && xargs -d '\n' xxhsum -H0 <"$work/list" >"$work/check.xxh" )
cat $(find "$game" -type f) >/dev/null  # into the page cache

. "$(dirname "$0")/timing.sh"
xxh_check() { ( cd "$game" && xxhsum -H0 -c "$work/check.xxh" ); }

"$headless" --verify "$game" --quiet >/dev/null || { echo "verify does not pass" >&2; exit 1; }
xxh_check >/dev/null || { echo "xxhsum -c does not pass" >&2; exit 1; }
: >"$work/verify" ; : >"$work/xxh"
for ((i = 0; i < rounds; i++)); do
  elapsed_us "$headless" --verify "$game" --quiet >>"$work/verify"
  elapsed_us xxh_check >>"$work/xxh"
done

v=$(median <"$work/verify"); x=$(median <"$work/xxh")
awk -v b="$bytes" -v n="$files" -v v="$v" -v x="$x" -v r="$rounds" -v c="$(nproc)" 'BEGIN {
  printf "%.2f GiB in %d files in the page cache, %d cores, median of %d rounds\n", b / 2^30, n, c, r
  printf "  morvane-headless --verify %7.0f MB/s\n", b / v
  printf "  xxhsum -H0 -c             %7.0f MB/s\n", b / x
  printf "  verify / xxhsum -c        %.2fx (goal 1x or more)\n", x / v
}'
