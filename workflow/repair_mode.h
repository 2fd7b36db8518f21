#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "workflow/install_check.h"
#include "workflow/job_results.h"

// The maintenance modes of the workflow machine: a verify checks the install against its manifest;
// a repair checks, then fetches and restores what is damaged as an install fetches, on the same
// host ring, with the same pacing, give-up and reports.
namespace workflow::machine {

enum class Mode { kInstall, kVerify, kRepair };

// The phases a verify or a repair goes through, in order; kDone is the end.
enum class RepairPhase {
    kVerifying,         // the install is checked against the manifest
    kWaitingForProbe,   // the host probe chooses the first host
    kFetchingList,      // the version and the package list
    kFetchingPackages,  // the damaged packages, fetched again and checked
    kFetchingArchive,   // what of the archive holds the damaged entries
    kExtracting,        // only the damaged entries are written
    kChecking,          // the install is checked again
    kFinishing,         // the last report is waited for
    kDone,
};
const char* RepairPhaseName(RepairPhase phase);

// A repair's exit statuses (a verify's are 0 whole, 1 damaged).
enum RepairExit : int {
    kRepairWhole = 0,
    kRepairStillDamaged = 1,
    kRepairFailed = 3,        // no host, no list, a fetch or the extraction failed
    kRepairNewerVersion = 4,  // the hosts serve another version: an update, not a repair
};

// The state of a verify or a repair. The host, the pacing and the milestones are the machine's own.
struct RepairRecord {
    RepairPhase phase = RepairPhase::kVerifying;
    std::string manifestVersion;
    std::uint64_t job = 0;  // the tag of the job (or timer) the phase waits for
    int host = 0;           // 0 primary, 1 CDN, 2 secondary
    std::uint64_t probeTimer = 0;
    std::uint64_t restartTimer = 0;
    CheckResult first;                  // the check before anything was fetched
    CheckResult last;                   // the latest check
    std::set<std::string> entries;      // damaged entries of the archive
    std::vector<std::string> packages;  // damaged packages
    bool fetch[3] = {};                 // archive, art, data: fetched by this repair
    double fetchSize[3] = {};           // their listed sizes
    std::uint64_t extractTotal = 0, extractDone = 0;
    bool wholeArchive = false;  // its parts did not read: the archive is fetched whole
    int exitCode = -1;          // set at kDone
};

// --- events of the modes --------------------------------------------------------------------
// Starts a verify or a repair of the install in `folder` against a manifest of `version`.
struct MaintenanceRequested {
    Mode mode = Mode::kVerify;
    std::string folder;
    std::string version;
};
struct Verified {
    std::uint64_t tag = 0;
    CheckResult result;
};

// --- effects of the modes -------------------------------------------------------------------
struct StartProbe {};
// Checks the install against its manifest (on a worker), then Verified.
struct StartVerify {
    std::uint64_t tag = 0;
};
// The start-up report of a repair that has something to do.
struct RecordInit {};
// Fetches what of the archive holds `entries` from `host` (then ArchiveResult): the whole
// archive, or only the blocks holding them.
struct StartRepairArchive {
    std::uint64_t tag = 0;
    int host = 0;
    std::shared_ptr<const PackageSet> packages;
    std::set<std::string> entries;
    bool whole = false;  // the parts fetched before did not read
};
// Writes only `entries` from what StartRepairArchive fetched (then ExtractResult).
struct StartRepairExtraction {
    std::uint64_t tag = 0;
    std::string archivePath;
    std::shared_ptr<extract::DecodeAhead> decoded;
    std::set<std::string> entries;
};
// What a verify or a repair says: the problems found (when any), then a line (when any).
enum class RepairNote {
    kProblems,         // the first check's problems
    kNothingToRepair,  // the first check found none
    kLine,             // a line of the repair's progress or its failure
    kStillDamaged,     // the last check's problems
    kRepaired,
    kVerified,  // a verify's result: the summary
};
struct RepairSay {
    RepairNote note = RepairNote::kLine;
    std::string text;
};

}  // namespace workflow::machine
