/*
 * Drives simulator::Run over seeded schedules and checks that none reports an invariant violation.
 * One test sweeps a range of seeds across four worlds, counts runs that start the game or quit,
 * and prints the shortest failing schedule. A parameterised suite replays each kFaultSeeds entry
 * at its fixed seed and world, and checks that its named situation appears in Outcome::reached. A
 * disabled test searches seeds again for every entry, for use when the recorded seeds no longer
 * reach their situations.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/workflow/workflow_simulator.h"
#include "tests/workflow/simulator_support.h"

namespace {

using simulator::Outcome;
using simulator::World;
using simulator::EnvNumber;
using simulator::Show;

// A World with raised chances of job, disk, start, launch and folder trouble, used as the sweep's
// second world.
World Busy() {
    World world;
    world.jobFails = 0.08;
    world.lowDiskChance = 0.05;
    world.fullDiskChance = 0.03;
    world.quitChance = 0.005;
    world.diskFails = 0.1;
    world.startProblem = 0.2;
    world.launchFails = 0.2;
    world.folderBusy = 0.1;
    return world;
}

// Many schedules over a few worlds; the shortest failing schedule is printed.
// MORVANE_SIM_SCHEDULES and MORVANE_SIM_SEED widen the search (scripts/simulate.sh).
TEST(WorkflowSimulator, RandomSchedulesKeepEveryInvariant) {
    // The counts come from EnvNumber with defaults 3000 and 1, and the loop then covers seeds
    // first up to first + schedules - 1.
    const std::uint64_t schedules = EnvNumber("MORVANE_SIM_SCHEDULES", 3000);
    const std::uint64_t first = EnvNumber("MORVANE_SIM_SEED", 1);
    // The world is picked by seed % 4: seed 1 runs Busy, 2 the art-on-disk world, 3 the world
    // whose list hosts die, 4 the plain default, and so on in turn.
    World worlds[4] = {World{}, Busy(), World{}, World{}};
    worlds[2].artWholeOnDisk = true;
    worlds[3].primaryAndSecondaryDieAfterList = true;
    std::string shortest;
    // Read only once shortest is non-empty, so its starting zero is never compared against.
    std::size_t shortestLength = 0;
    int failures = 0, started = 0, quit = 0;
    for (std::uint64_t seed = first; seed < first + schedules; ++seed) {
        const Outcome outcome = simulator::Run(seed, worlds[seed % 4]);
        started += outcome.gameStarted;
        quit += outcome.quit;
        // Passing runs only add to the two counters.
        if (outcome.violation.empty()) continue;
        ++failures;
        // Strict less-than keeps the earliest seed among failing schedules of equal length.
        if (shortest.empty() || outcome.schedule.size() < shortestLength) {
            shortest = Show(outcome, seed);
            shortestLength = outcome.schedule.size();
        }
    }
    EXPECT_EQ(failures, 0) << "shortest failing schedule:\n" << shortest;
    // The search reaches both ends: schedules that install and schedules that quit.
    EXPECT_GT(started, static_cast<int>(schedules / 4));
    // With the default 3000 schedules, the check above needs more than 750 runs to start the game
    // (3000 / 4 in integer division), and this one needs at least one run to quit.
    EXPECT_GT(quit, 0);
}

// Each fault found by hand is kept as a fixed schedule: the situation is reached and every
// invariant holds.
struct FaultSeed {
    // Becomes the test name suffix and appears in the finder's printout, so it must be unique and
    // valid as a gtest name.
    const char* name;
    std::uint64_t seed;
    World world;
    // The key looked up in Outcome::reached, so it must match the simulator's text exactly.
    const char* situation;
    // When true, the run must also end with the game started.
    bool mustInstall;
};

// Starts from the default World and applies one change. The captureless lambdas in kFaultSeeds
// convert to this function pointer.
World With(void (*change)(World&)) {
    World world;
    change(world);
    return world;
}

class FaultSeeds : public ::testing::TestWithParam<FaultSeed> {};

// Each check's failure message includes the Show output for the fixed seed.
TEST_P(FaultSeeds, ReachesTheSituationAndHolds) {
    const FaultSeed& fault = GetParam();
    const Outcome outcome = simulator::Run(fault.seed, fault.world);
    EXPECT_TRUE(outcome.violation.empty()) << Show(outcome, fault.seed);
    EXPECT_TRUE(outcome.reached.count(fault.situation)) << fault.situation << " not reached\n"
                                                        << Show(outcome, fault.seed);
    if (fault.mustInstall) {
        EXPECT_TRUE(outcome.gameStarted) << Show(outcome, fault.seed);
    }
}

// Each seed only means something together with its world. Changing a world here, or the simulator,
// can move the situation to another seed, and DISABLED_FindFaultSeeds finds that seed again.
const FaultSeed kFaultSeeds[] = {
    {"PauseWhileRestartWaits", 1, With([](World& w) {
         w.jobFails = 0.2;
         w.clickChance = 0.3;
     }),
     "pause while a restart waits", false},
    {"ContinueRefusedForSpace", 1, With([](World& w) {
         w.lowDiskChance = 0.3;
         w.clickChance = 0.3;
     }),
     "continue refused", false},
    {"ResumedRunFigures", 1, With([](World& w) {
         w.artWholeOnDisk = true;
         w.clickChance = 0;
         w.quitChance = 0;
         w.jobFails = 0;
         w.checkFails = 0;
         w.extractFails = 0;
         w.listFails = 0;
         w.lowDiskChance = 0;
         w.fullDiskChance = 0;
     }),
     "found complete", true},
    {"WatchdogOneBoxAtATime", 1, With([](World& w) {
         w.fullDiskChance = 0.4;
         w.clickChance = 0.02;
         w.quitChance = 0;
     }),
     "watchdog box shown again", false},
    {"QuitDuringTheFinishingWaits", 2, With([](World& w) {
         w.quitChance = 0.2;
         w.yesChance = 0.8;
     }),
     "event while a finishing wait runs", false},
    {"RestartAfterExtraction", 1, With([](World& w) {
         w.checkFails = 0.4;
         w.extractFails = 0;
     }),
     "restart after the extraction", false},
    {"ListKeptWhenItsHostsGoDown", 1, With([](World& w) {
         w.primaryAndSecondaryDieAfterList = true;
         w.probeHost = 0;
         w.listFails = 0;
         w.quitChance = 0;
         w.jobFails = 0;
         w.lowDiskChance = 0;
         w.fullDiskChance = 0;
     }),
     "restart while the list hosts are down", true},
    {"DownloadRefusedByTheDisk", 1, With([](World& w) {
         w.diskFails = 0.5;
         w.jobFails = 0.2;
     }),
     "download refused by the disk", false},
    {"ExtractionRefusedByTheDisk", 2, With([](World& w) {
         w.diskFails = 0.8;
         w.extractFails = 0.3;
     }),
     "extraction refused by the disk", false},
    {"GameCannotStartThenInstalledAgain", 1, With([](World& w) {
         w.startProblem = 0.5;
         w.clickChance = 0.3;
         w.quitChance = 0;
     }),
     "game cannot start", true},
    {"LaunchFailsThenInstalledAgain", 1, With([](World& w) {
         w.launchFails = 0.5;
         w.clickChance = 0.3;
         w.quitChance = 0;
     }),
     "launch failed", true},
    {"FolderInUse", 1, With([](World& w) {
         w.folderBusy = 0.5;
         w.clickChance = 0.3;
     }),
     "folder in use", true},
};

// Finds a seed for each fault schedule again after the simulated world changed:
// workflow_simulator_tests --gtest_also_run_disabled_tests --gtest_filter=*FindFaultSeeds
TEST(WorkflowSimulator, DISABLED_FindFaultSeeds) {
    for (const FaultSeed& fault : kFaultSeeds) {
        for (std::uint64_t seed = 1; seed < 20000; ++seed) {
            const Outcome outcome = simulator::Run(seed, fault.world);
            // Uses the same conditions as ReachesTheSituationAndHolds except for the violation
            // check. Only the first matching seed is printed, and an entry with no match below
            // 20000 prints nothing.
            if (outcome.reached.count(fault.situation) && (!fault.mustInstall || outcome.gameStarted)) {
                // The cast matches %llu, because std::uint64_t need not be unsigned long long.
                std::printf("%s %llu (%zu steps)\n", fault.name, static_cast<unsigned long long>(seed),
                            outcome.schedule.size());
                break;
            }
        }
    }
}

// The name generator gives each case its entry's name, for example
// Faults/FaultSeeds.ReachesTheSituationAndHolds/FolderInUse.
INSTANTIATE_TEST_SUITE_P(Faults, FaultSeeds, ::testing::ValuesIn(kFaultSeeds),
                         [](const ::testing::TestParamInfo<FaultSeed>& info) { return std::string(info.param.name); });

}  // namespace
