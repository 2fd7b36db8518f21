#!/usr/bin/env bash
# Sets up, builds and runs every test: the core libraries' tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded core tests under ThreadSanitizer, then the window and
# end-to-end tests in the normal build, then every fuzz target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export MORVANE_SETUP_DONE=1

scripts/build.sh build-asan -DMORVANE_SANITIZE=ON -DMORVANE_GUI=OFF -DMORVANE_BENCH=OFF
scripts/build.sh build -DMORVANE_CORE_TESTS=OFF
# Only the tests labelled "tsan" (and what they link) are built under ThreadSanitizer.
MORVANE_TARGETS="workflow_unit_tests report_send_tests report_route_tests platform_tests package_fetch_tests decode_ahead_tests
  down_net_tests down_nginx_tests down_publisher_tests sockets_tests sockets_mirror_tests
  extract_thread_tests lzma2_parallel_tests verify_tests" \
  scripts/build.sh build-tsan -DMORVANE_TSAN=ON -DMORVANE_GUI=OFF -DMORVANE_BENCH=OFF

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1
status=0
(cd build-asan && ctest --output-on-failure -j 2 -L core) || status=1
tsan_supp="$PWD/tests/tsan.supp"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$tsan_supp" ctest --output-on-failure -j 2 -L tsan) || status=1
(cd build && ctest --output-on-failure -j 2 --no-tests=ignore -L 'gui|e2e') || status=1
# Every fuzz target for a short, bounded time (about a minute in all) in its own clang tree.
scripts/fuzz.sh 8 || status=1
# Format and lint: every file against .clang-format, clang-tidy on the sources changed since .ci/lint-base.
scripts/lint.sh || status=1
exit $status
