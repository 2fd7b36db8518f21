#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/message_target.h"
#include "workflow/hosts.h"
#include "workflow/job_results.h"
#include "workflow/view.h"

namespace workflow {

// The blocking work of an install and the services the workflow reaches outside itself. The
// workflow calls the job methods on worker threads and the rest on its owner thread; tests give a
// scripted stand-in.
class InstallJobs {
public:
    virtual ~InstallJobs() = default;

    // Owner thread.
    virtual void StartProbe() = 0;
    virtual std::string ProbeResult() = 0;
    virtual std::uint64_t FreeSpaceGB(const std::string& folder, View& view) = 0;
    virtual std::uint64_t NewStopGroup() = 0;
    virtual void StopGroup(std::uint64_t group) = 0;
    virtual void DeleteFile(const std::string& path) = 0;
    virtual void CreateShortcut(const std::string& installFolder) = 0;
    // Why play.exe cannot start from the folder ("" when it can).
    virtual std::string GameStartProblem(const std::string& installFolder) = 0;
    // "" when the game started, else why it did not.
    virtual std::string LaunchGame(const std::string& installFolder) = 0;
    // Remembers the finished install for the maintenance commands.
    virtual void RecordInstall(const std::string& installFolder) = 0;

    // Worker threads: each blocks until its work is done (or stopped).
    virtual std::string WaitForProbe(std::chrono::milliseconds limit) = 0;
    virtual ListDone FetchVersionAndList(const ListRequest& request) = 0;
    virtual ArchiveDone FetchArchive(const DownloadRequest& request) = 0;
    virtual PackagesDone FetchPackages(const DownloadRequest& request) = 0;
    // `decoded`: what the archive's download decoded ahead (from its result), or null.
    virtual ExtractDone Extract(const std::string& installFolder, const std::string& archivePath,
                                std::shared_ptr<extract::DecodeAhead> decoded, platform::WindowHandle progress) = 0;
};

// A version text goes into URLs: only letters, digits, '.', '_' and '-' are accepted.
bool IsSafeVersion(const std::string& version);

// The real work: the host probe, the download engine, the package checks, the 7z extraction.
std::unique_ptr<InstallJobs> MakeEngineJobs(const HostUrls& hosts);

}  // namespace workflow
