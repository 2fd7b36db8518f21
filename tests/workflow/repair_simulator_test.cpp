#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "tests/workflow/repair_simulator.h"
#include "tests/workflow/simulator_support.h"

namespace {

using simulator::RepairOutcome;
using simulator::RepairWorld;
using simulator::EnvNumber;
using simulator::Show;

// Repairs over a calm world and a hostile one (hosts down, downloads failing); the shortest
// failing schedule is printed. scripts/simulate.sh widens the search.
TEST(WorkflowSimulator, RandomSchedulesOfRepairsKeepEveryInvariant) {
    const std::uint64_t schedules = EnvNumber("MORVANE_SIM_SCHEDULES", 3000);
    const std::uint64_t first = EnvNumber("MORVANE_SIM_SEED", 1);
    RepairWorld hostile;
    hostile.hostDown = 0.5;
    hostile.jobFails = 0.3;
    const RepairWorld worlds[2] = {RepairWorld{}, hostile};
    std::string shortest;
    std::size_t shortestLength = 0;
    int failures = 0;
    std::set<std::string> reached;
    for (std::uint64_t seed = first; seed < first + schedules; ++seed) {
        const RepairOutcome outcome = simulator::RunRepair(seed, worlds[seed % 2]);
        reached.insert(outcome.reached.begin(), outcome.reached.end());
        if (outcome.violation.empty()) continue;
        ++failures;
        if (shortest.empty() || outcome.schedule.size() < shortestLength) {
            shortest = Show(outcome, seed);
            shortestLength = outcome.schedule.size();
        }
    }
    EXPECT_EQ(failures, 0) << "shortest failing schedule:\n" << shortest;
    // The schedules went where the repair can go: every ending, the ring and the give-up.
    if (schedules >= 1000) {
        for (const char* situation : {"exit 0", "exit 1", "exit 3", "exit 4", "moved along the ring",
                                      "gave up with a message", "still damaged"}) {
            EXPECT_TRUE(reached.count(situation)) << situation;
        }
    }
}

// With the primary down for good, every repair that reaches the hosts ends whole from another
// host: the ring moves on from a host that never answers.
TEST(WorkflowSimulator, RepairsWithOneHostDownEndWhole) {
    RepairWorld world;
    world.hostDown = 0;
    world.jobFails = 0;
    world.checkFails = 0;
    world.extractFails = 0;
    world.probeSilent = 0;
    world.noVersion = 0;
    world.newerVersion = 0;
    world.noList = 0;
    world.stillDamaged = 0;
    world.wholeAlready = 0;
    world.probeRaces = false;
    world.downHost = 0;
    int moved = 0;
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
        const RepairOutcome outcome = simulator::RunRepair(seed, world);
        ASSERT_EQ(outcome.violation, "") << Show(outcome, seed);
        ASSERT_EQ(outcome.exitCode, 0) << Show(outcome, seed);
        moved += outcome.reached.count("moved along the ring") != 0;
    }
    EXPECT_GT(moved, 50);  // the probe chose the dead primary in about a third of them
}

}  // namespace
