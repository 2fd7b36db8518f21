#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "down/transfer_failure.h"
#include "workflow/job_results.h"

namespace workflow {

// Task ids of the installer's downloads.
constexpr int kListTaskId = 10;
constexpr int kArchiveTaskId = 1;
constexpr int kDataTaskId = 0;

constexpr char kArchiveName[] = "morvane.7z";
constexpr char kArtName[] = "art.vpk";
constexpr char kDataName[] = "data.vpk";

// Fetches the package list named by `urlList` (URL lines, each ended by "\r\n") into `folder`
// afresh (a list left there by another version is deleted first) and replaces `list`'s records,
// entry lists and sizes with its own. kUnusable: a list of two records or fewer, one without
// the archive or one naming a file twice (the caller shows "checklist error"). `stopGroup` is the
// start's stop group (0: none). `failure` (when given) receives the engine's reason for kNotFetched.
ListOutcome FetchPackageList(PackageSet& list, const std::string& urlList, const std::string& folder,
                             std::uint64_t stopGroup = 0, down::TransferFailure* failure = nullptr);

// Two or more records, the archive among them, no file name twice.
bool PackageListComplete(const std::vector<PackageRecord>& records);

// Downloads the archive entries from `baseUrl` into `folder`; an archive already there with the
// listed digest is kept and its size written to `verified`, another one deleted first.
// Returns the engine's result (1, 0 or -199) and the archive's path; `failure` (when given) the
// engine's reason for a 0.
int FetchArchive(const PackageSet& list, const std::string& folder, const std::string& baseUrl,
                 platform::WindowHandle window, int id, std::string* archivePath, double* verified,
                 std::uint64_t stopGroup = 0, down::TransferFailure* failure = nullptr);

// Downloads the data packages into `folder` (which ends with '/'); a package already there is
// handled as the archive is, its size written to `verifiedArt` or `verifiedData`. -1 on bad input, 2 when
// "art.vpk" and "data.vpk" are already complete, else the engine's result (and in `failure`,
// when given, its reason for a 0).
int FetchDataPackages(const PackageSet& list, const std::string& folder, const std::string& baseUrl,
                      platform::WindowHandle window, int id, std::string* artPath, std::string* dataPath,
                      double* verifiedArt, double* verifiedData, std::uint64_t stopGroup = 0,
                      down::TransferFailure* failure = nullptr);

// The plain message that ends a run whose download of `fileName` into `folder` the disk refused
// (down::IsDiskFailure); empty for any other failure, which is the host's.
std::string DownloadDiskFailureText(down::TransferFailure failure, const std::string& folder,
                                    const std::string& fileName);

// The furthest byte each file of the run has reached: a file deleted and fetched again brings
// its bytes a second time, and those are no progress toward the rule that gives up on a step.
class FetchHighWater {
public:
    // True when `bytesDone` of the file `kind` goes beyond where it ever stood in this run.
    bool Advance(int kind, std::int64_t bytesDone);

private:
    std::map<int, std::int64_t> furthest_;
};

}  // namespace workflow
