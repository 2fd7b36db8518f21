#!/usr/bin/env bash
# Searches install and repair schedules of the workflow with the simulator and prints the shortest failing one.
# Usage: scripts/simulate.sh [schedules (default 100000)] [first seed (default 1)]
# Builds the simulator in build-asan (the core test tree) when it is missing or stale.
set -euo pipefail
cd "$(dirname "$0")/.."
schedules=${1:-100000}
seed=${2:-1}
MORVANE_TARGETS=workflow_simulator_tests nice scripts/build.sh build-asan -DMORVANE_SANITIZE=ON -DMORVANE_GUI=OFF >/dev/null
MORVANE_SIM_SCHEDULES=$schedules MORVANE_SIM_SEED=$seed \
  nice build-asan/tests/workflow_simulator_tests --gtest_filter='WorkflowSimulator.RandomSchedules*' --gtest_brief=1
