#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "platform/message_target.h"
#include "workflow/install_check.h"
#include "workflow/install_jobs.h"
#include "workflow/install_manifest.h"
#include "workflow/job_results.h"

namespace workflow {

// The blocking work of a verify and a repair, run by the executor on its worker threads. The
// downloads themselves are the install's (InstallJobs); tests give a scripted stand-in.
class RepairJobs {
public:
    virtual ~RepairJobs() = default;

    // Checks the install against its manifest; `bytesDone` grows as files are read.
    virtual CheckResult Verify(const std::string& installFolder, const InstallManifest& manifest,
                               std::atomic<std::uint64_t>* bytesDone) = 0;
    // Fetches what of the archive holds `entries` into request.folder and checks it, with
    // request.window getting the progress: the archive's whole download here.
    virtual ArchiveDone FetchDamagedArchive(InstallJobs& jobs, const DownloadRequest& request,
                                            const std::set<std::string>& entries) = 0;
    // Writes only `entries` of what FetchDamagedArchive fetched (`decoded` when it decoded them).
    virtual ExtractDone ExtractEntries(const std::string& installFolder, const std::string& archivePath,
                                       std::shared_ptr<extract::DecodeAhead> decoded,
                                       const std::set<std::string>& entries, platform::WindowHandle progress) = 0;
};

std::unique_ptr<RepairJobs> MakeEngineRepairJobs();

}  // namespace workflow
