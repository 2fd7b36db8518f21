#!/usr/bin/env bash
# Whole-install benchmark over three content profiles: games of BENCH_SIZE bytes unpacked (some
# large files, many small ones) that are mostly already-compressed data (random bytes stand in),
# half and half, or mostly text; each packed by `7zz a` as it does by default and once with
# -mmt=8, served with two packages of BENCH_SIZE/16 bytes each from three loopback nginx HTTPS
# hosts. Times morvane-headless against curl + 7zz x and against the limit, unlimited and at
# 40 MB/s per connection, and prints one table.
# Usage: bench/install/run.sh [BUILD_DIR] [ROUNDS]
# Environment (all optional):
#   BENCH_SIZE      unpacked bytes of each game, digits with an optional M or G (default 1G)
#   BENCH_PROFILES  any of: compressed half text (default all three)
#   BENCH_PACKINGS  any of: default mmt8 (default both)
#   BENCH_LINKS     any of: unlimited 40m (default both)
#   INSTALL_BENCH_LOG  a file that gets every morvane-headless run's log lines, time-stamped
#   INSTALL_BENCH_HEADLESS  another build's morvane-headless to time in place of BUILD's
# The archives and packages are made once by make_site.sh and kept in
# $TMPDIR/morvane-install-bench; the installs go to a work folder deleted at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
rounds=${2:-3}
size=${BENCH_SIZE:-1G}
profiles=${BENCH_PROFILES:-compressed half text}
packings=${BENCH_PACKINGS:-default mmt8}
links=${BENCH_LINKS:-unlimited 40m}

bytes=$(bench/install/size.sh "$size")
nice cmake --build "$build" --target install_bench extract_bench morvane-headless morvane-publisher >/dev/null

cases=()
for profile in $profiles; do
  for packing in $packings; do
    cases+=("$profile/$packing=$(bench/install/make_site.sh "$build" "$profile" "$packing" "$bytes")")
  done
done

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-install-bench-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bin/morvane-publisher" make-certs "$work/certs" >/dev/null
"$build/bench/install_bench" "$work/certs" "$work" "$rounds" "$links" "${cases[@]}"
