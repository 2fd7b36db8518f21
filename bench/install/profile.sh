#!/usr/bin/env bash
# Where the time of one install goes: runs morvane-headless against the install benchmark's
# loopback hosts, per content profile, once plainly (the log's stamps: the last byte and the
# tail after it), once under `strace -f -c` (system calls), once under `strace -ff -y -T` (reads
# and writes by what they touch and their sizes) and once under `perf record` (CPU by
# function, grouped). Tracing slows the run: read proportions, not absolute figures.
# Usage: bench/install/profile.sh [BUILD_DIR]
# Environment (all optional):
#   PROFILE_SIZE      unpacked bytes of each game (default 256M)
#   PROFILE_PROFILES  any of: compressed half text (default: compressed half)
#   PROFILE_PACKING   default or mmt8 (default: default)
#   PROFILE_LINK      unlimited or 40m (default: unlimited)
#   PROFILE_KEEP      a folder to keep the log, the traces and perf.data in (default: all deleted)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
bytes=$(bench/install/size.sh "${PROFILE_SIZE:-256M}")
profiles=${PROFILE_PROFILES:-compressed half}
packing=${PROFILE_PACKING:-default}
link=${PROFILE_LINK:-unlimited}
for tool in strace perf python3; do
  command -v "$tool" >/dev/null || { echo "profile.sh needs $tool (scripts/setup.sh installs it)" >&2; exit 2; }
done

nice cmake --build "$build" --target install_bench extract_bench morvane-headless morvane-publisher >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-install-profile.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bin/morvane-publisher" make-certs "$work/certs" >/dev/null
once=("$build/bench/install_bench" --once "$work/certs" "$work")

for profile in $profiles; do
  site=$(bench/install/make_site.sh "$build" "$profile" "$packing" "$bytes")
  out="${PROFILE_KEEP:-$work}/$profile"
  rm -rf "$out"
  mkdir -p "$out"
  echo "== $profile, packed $packing, $((bytes >> 20)) MiB unpacked, link $link"

  echo "-- plain run"
  INSTALL_BENCH_LOG="$out/plain.log" "${once[@]}" "$link" "$site"

  echo "-- system calls (strace -f -c; futex and wait4 are threads and children waiting)"
  "${once[@]}" "$link" "$site" strace -f -c -o "$out/strace-c.txt" >/dev/null
  head -n 22 "$out/strace-c.txt"

  echo "-- reads and writes (strace -ff -y -T)"
  mkdir -p "$out/io"
  "${once[@]}" "$link" "$site" strace -ff -y -T -s 0 -o "$out/io/trace" \
    -e trace=read,pread64,readv,preadv,preadv2,write,pwrite64,writev,pwritev,pwritev2,sendto,recvfrom,sendmsg,recvmsg \
    >/dev/null
  python3 bench/install/io_summary.py "$work/installed" "$out"/io/trace.*
  [ -n "${PROFILE_KEEP:-}" ] || rm -rf "$out/io"

  echo "-- CPU (perf record --call-graph dwarf)"
  "${once[@]}" "$link" "$site" perf record -q --call-graph dwarf,16384 -F 299 -o "$out/perf.data" -- >/dev/null
  perf report -i "$out/perf.data" --no-children --sort dso,sym --stdio 2>/dev/null |
    python3 bench/install/cpu_summary.py
  echo
  perf report -i "$out/perf.data" --children --sort sym -g none --stdio 2>/dev/null |
    python3 bench/install/cpu_summary.py --inclusive
  [ -n "${PROFILE_KEEP:-}" ] || rm -f "$out/perf.data"
done

