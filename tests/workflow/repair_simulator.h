#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Schedules of the workflow machine's repair mode: the real transition function, driven by a
// fake executor whose checks, host probe, list, downloads, extraction, timers and report waits
// end in an order a seeded generator picks. The repair's invariants are checked after every step.
namespace simulator {

struct RepairWorld {
    double hostDown = 0.25;      // each host is down for the whole schedule
    double jobFails = 0.15;      // a download on a host that is up fails
    double checkFails = 0.03;    // a fetched file fails its check
    double extractFails = 0.03;  // the extraction fails
    double probeSilent = 0.03;   // the probe never chooses
    double noVersion = 0.03;     // no host delivers the version
    double newerVersion = 0.05;  // the hosts serve another version
    double noList = 0.05;        // no host delivers the list
    double stillDamaged = 0.05;  // the check after the repair still finds damage
    double wholeAlready = 0.05;  // the first check finds nothing
    bool probeRaces = true;      // the probe's time limit may run out before a probe that answers
    int downHost = -1;           // this host (0 primary, 1 CDN, 2 secondary) is down as well
    int maxSteps = 2000;
};

struct RepairOutcome {
    std::string violation;  // empty: every invariant held
    std::vector<std::string> schedule;
    std::set<std::string> reached;
    int exitCode = -1;
};

RepairOutcome RunRepair(std::uint64_t seed, const RepairWorld& world);

}  // namespace simulator
