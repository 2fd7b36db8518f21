#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// A deterministic simulator of the install workflow: the real transition function driven by a
// fake executor whose jobs, timers, report waits, boxes and user clicks are scheduled by a seeded
// random generator. It checks the workflow's invariants after every step.
namespace simulator {

// What the simulated world is like; each field is a chance per scheduling step unless noted.
struct World {
    double jobFails = 0.04;    // a download job fails (on a host that is up)
    double checkFails = 0.05;  // a finished download fails its check
    double extractFails = 0.05;
    double listFails = 0.08;                       // the version or the list is not delivered
    double clickChance = 0.10;                     // the user clicks something visible
    double quitChance = 0.01;                      // the user asks to quit (the cross)
    double yesChance = 0.3;                        // the quit question is answered yes
    double lowDiskChance = 0.02;                   // the disk's free space drops below 5 GB for a moment
    double fullDiskChance = 0.01;                  // no space left at all for a moment
    bool artWholeOnDisk = false;                   // "art.vpk" is whole from an earlier run
    bool primaryAndSecondaryDieAfterList = false;  // only the CDN host answers once the list is in
    // Chances of the run-ending causes (0 leaves the generator's sequence as it was):
    double diskFails = 0;     // a download or an extraction is refused by the disk
    double startProblem = 0;  // play.exe cannot start here
    double launchFails = 0;   // the launch itself fails
    double folderBusy = 0;    // an Install click finds another installer on the folder
    int probeHost = -1;       // the probe's choice; -1: random
    int maxSteps = 600;
};

struct Outcome {
    std::string violation;              // empty: every invariant held
    std::vector<std::string> schedule;  // the events, one line each, in order
    std::set<std::string> reached;      // situations the schedule went through
    bool gameStarted = false;
    bool quit = false;
};

Outcome Run(std::uint64_t seed, const World& world);

}  // namespace simulator
