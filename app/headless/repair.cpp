#include "app/headless/repair.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>

#include "app/headless/maintenance.h"
#include "extract/extract7z.h"
#include "platform/message_target.h"
#include "workflow/hosts.h"
#include "workflow/install_check.h"
#include "workflow/install_jobs.h"
#include "workflow/install_manifest.h"
#include "workflow/package_fetch.h"

namespace app {
namespace {

constexpr auto kProbeLimit = std::chrono::seconds(15);

// The downloads post their progress to a window: this one is served (and its messages dropped)
// on the runner's thread while `job` runs on a worker, joined before it returns.
void RunPumping(platform::LoopTarget& window, const std::function<void()>& job) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        job();
        done = true;
    });
    window.RunUntil([&] { return done.load(); });
    worker.join();
}

void PrintProblems(const workflow::CheckResult& check) {
    for (const workflow::Problem& p : check.problems) std::printf("%s\n", ProblemLine(p).c_str());
}

int Failed(const char* why) {
    std::printf("%s The repair stopped.\n", why);
    std::fflush(stdout);
    return kExitRepairFailed;
}

}  // namespace

int RunRepair(const std::string& folder) {
    std::optional<workflow::InstallManifest> manifest = ManifestOrSay(folder, "nothing to repair against.");
    if (!manifest) return kExitNoManifest;
    workflow::CheckResult check = workflow::CheckInstall(folder, *manifest);
    PrintProblems(check);
    if (check.problems.empty()) {
        std::printf("Nothing to repair: the game is whole.\n");
        return kExitWhole;
    }
    std::set<std::string> entries;
    bool packages = false;
    for (const workflow::Problem& p : check.problems) {
        if (p.package) {
            packages = true;
        } else {
            entries.insert(p.path);
        }
    }
    std::fflush(stdout);

    std::unique_ptr<workflow::InstallJobs> jobs = workflow::MakeEngineJobs(workflow::MakeHostUrls());
    platform::LoopTarget window([](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
    jobs->StartProbe();
    std::string base;
    RunPumping(window, [&] { base = jobs->WaitForProbe(kProbeLimit); });
    if (base.empty()) return Failed("No download host answered.");

    const std::string statusFolder = folder + "tmp_download";
    const std::uint64_t group = jobs->NewStopGroup();
    workflow::ListDone list;
    RunPumping(window, [&] { list = jobs->FetchVersionAndList({"", statusFolder, group}); });
    if (list.version.empty()) return Failed("The version could not be fetched.");
    // Judged before the list: another version's list may be missing or refused all the same.
    if (list.version != manifest->version) {
        std::printf("The hosts serve version %s, version %s is installed: that is an update, not a repair. "
                    "Nothing was changed.\n",
                    list.version.c_str(), manifest->version.c_str());
        return kExitNewerVersion;
    }
    if (!list.packages) return Failed("The package list could not be fetched.");

    if (packages) {
        // A damaged package is fetched whole again; an intact one is found complete and kept.
        for (const workflow::Problem& p : check.problems) {
            if (p.package) ::unlink((folder + p.path).c_str());
        }
        workflow::PackagesDone done;
        workflow::DownloadRequest request{base, folder, list.packages, &window, group};
        RunPumping(window, [&] { done = jobs->FetchPackages(request); });
        if (done.fetch == workflow::FetchOutcome::kFailed || done.fetch == workflow::FetchOutcome::kStopped ||
            done.failedCheck != workflow::FailedPackage::kNone) {
            return Failed("The damaged package could not be fetched again.");
        }
        std::printf("Packages fetched again and checked.\n");
    }
    if (!entries.empty()) {
        workflow::ArchiveDone archive;
        workflow::DownloadRequest request{base, statusFolder, list.packages, &window, group};
        RunPumping(window, [&] { archive = jobs->FetchArchive(request); });
        if (archive.fetch == workflow::FetchOutcome::kFailed || archive.fetch == workflow::FetchOutcome::kStopped ||
            (archive.fetch == workflow::FetchOutcome::kComplete && !archive.checked)) {
            return Failed("The archive could not be fetched.");
        }
        const int code = extract::Extract7zEntries(folder.c_str(), archive.path.c_str(), nullptr, &entries);
        ::unlink(archive.path.c_str());
        if (code != 0) return Failed("The damaged files could not be extracted again.");
        std::printf("Restored %zu files from the archive.\n", entries.size());
    }

    workflow::CheckResult after = workflow::CheckInstall(folder, *manifest);
    PrintProblems(after);
    std::printf("%s\n", after.problems.empty() ? "Repaired: the game is whole." : "Still damaged after the repair.");
    std::fflush(stdout);
    return after.problems.empty() ? kExitWhole : kExitDamaged;
}

}  // namespace app
