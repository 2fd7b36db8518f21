#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) in
# their own tree and runs each one for a bounded time, starting from its seed corpus in
# tests/fuzz/<target>/corpus. Usage: scripts/fuzz.sh [seconds per target, default 8] [target...]
# New inputs go to build-fuzz/corpus/<target> (the seeds in the repository stay as they are);
# an input that breaks a target is written to build-fuzz/crashes/ and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-8}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(http_head package_list segment_log channel_file ini_file url_split entry_path
  seven_zip_headers)

# Run on its own it installs what it needs (clang, libFuzzer's runtime); scripts/test.sh has already.
[ -n "${MORVANE_SETUP_DONE:-}" ] || scripts/setup.sh
MORVANE_TARGETS=morvane_fuzz scripts/build.sh build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMORVANE_FUZZ=ON -DMORVANE_GUI=OFF -DMORVANE_CORE_TESTS=OFF -DMORVANE_BENCH=OFF

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p build-fuzz/crashes
# The targets that read files write them here: memory, where the machine has it, keeps them fast.
shm=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && shm=/dev/shm
scratch=$(mktemp -d -p "$shm" morvane-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
status=0
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  echo "fuzz: $t for ${seconds}s"
  if ! TMPDIR="$scratch" build-fuzz/bin/fuzz/${t}_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="build-fuzz/crashes/${t}-" \
       "build-fuzz/corpus/$t" "tests/fuzz/$t/corpus" >"build-fuzz/$t.log" 2>&1; then
    echo "fuzz: $t FAILED; its output is in build-fuzz/$t.log:" >&2
    tail -n 40 "build-fuzz/$t.log" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units' "build-fuzz/$t.log" | sed "s/^/fuzz: $t /" || true
  fi
done
exit $status
