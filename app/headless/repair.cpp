#include "app/headless/repair.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "app/headless/headless_view.h"
#include "app/headless/maintenance.h"
#include "down/nn_down.h"
#include "extract/decompress_progress.h"
#include "extract/extract7z.h"
#include "platform/tick.h"
#include "report/event_report.h"
#include "report/identity.h"
#include "workflow/archive_extraction.h"
#include "workflow/channel_file.h"
#include "workflow/error_code.h"
#include "workflow/failure_streak.h"
#include "workflow/hosts.h"
#include "workflow/install_check.h"
#include "workflow/install_jobs.h"
#include "workflow/install_manifest.h"
#include "workflow/package_fetch.h"
#include "workflow/progress_display.h"
#include "workflow/stage_record.h"
#include "status/status_file.h"

namespace app {
namespace {

constexpr auto kProbeLimit = std::chrono::seconds(15);

// One repair: shows its downloads and extraction as an install does and records its stages
// (status-file section, then report) with the install's stage names. Runner's thread only.
class Repair {
public:
    Repair(const std::string& folder, const workflow::InstallManifest& manifest, DisplayOptions options)
        : folder_(folder),
          manifest_(manifest),
          view_(options),
          display_(view_.display()),
          reports_(workflow::MakeProcessReports(reportState_)),
          progress_(state_, screen_, [this](int stage, const std::string& error, const std::string& cdn) {
              Record(stage, error, cdn);
          }) {
        view_.SetMessageRoute(
            [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return OnMessage(m, w, l); });
        state_.version = manifest.version;
        state_.startTick = platform::TickCount();
        reportState_.osName = report::GetOsName();
        workflow::ReadChannelId(folder, &reportState_.channelId);
        workflow::SetStatusFolder(folder + "tmp_download");
        workflow::CreateStatusTemplate();
        report::SendStartupReport(&reportState_, workflow::kStageInit, manifest.version);
    }

    int Run(const workflow::CheckResult& check);

private:
    report::ReportWait Record(int stage, const std::string& error = "", const std::string& cdn = "") {
        const int extracted = screen_.extractBar;
        return workflow::RecordStage(*reports_, stage, workflow::CurrentStageValues(state_, extracted, error, cdn));
    }
    int Failed(const std::string& why, workflow::ErrorCode code) { return Failed(why, workflow::ErrorCodeText(code)); }
    int Failed(const std::string& why, const std::string& code) {
        Record(workflow::kStageError, code);
        Say(why + " The repair stopped.");
        return kExitRepairFailed;
    }
    void Say(const std::string& line) {
        display_.Finish();
        display_.Line(line);
    }
    void PrintProblems(const workflow::CheckResult& check) {
        for (const workflow::Problem& p : check.problems) display_.Line(ProblemLine(p));
    }
    // The downloads and the extraction post their progress to the view's loop: it is served on
    // the runner's thread (the display redrawn as it goes) while `job` runs on a worker, joined
    // before this returns.
    void RunPumping(const std::function<void()>& job) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            job();
            done = true;
        });
        view_.loop().RunUntil([&] {
            display_.Tick();
            return done.load();
        });
        worker.join();
    }
    std::intptr_t OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
        if (message == WM_DOWN_PROGRESS) {
            const auto* job = reinterpret_cast<const FileJob*>(wParam);
            // Only what the repair fetches counts: a package found whole stays out of the amounts.
            if (job == nullptr || lParam != NN_PROGRESS_RUNNING || fetched_.count(job->kind) == 0) return 0;
            const auto bytes = static_cast<double>(job->bytesDone);
            if (job->bytesDone > job->resumeOffset) {
                streak_.Progress(job->kind == workflow::kKindArchive ? workflow::FailedStep::kArchiveDownload
                                                                     : workflow::FailedStep::kPackagesDownload);
            }
            progress_.OnDownloadProgress(job->kind, job->url, bytes, job->speed);
            view_.Draw(screen_);
            view_.DownloadStepTaken(job->kind, job->url, bytes);
            return 0;
        }
        if (message == extract::WM_DECOMPRESS_PROGRESS) {
            std::unique_ptr<extract::ExtractProgress> record = extract::AdoptProgress(wParam);
            if (lParam != extract::kDecompressMarker || record == nullptr) return 1;
            progress_.OnExtractProgress(record->total, record->completed);
            view_.Draw(screen_);
            view_.ExtractStepTaken(record->total, record->completed, record->files);
            return 1;
        }
        return 0;
    }
    void Fetching(int kind, const workflow::PackageSet& list, const char* name) {
        fetched_.insert(kind);
        if (const workflow::PackageRecord* record = workflow::FindListed(list.packages, name)) {
            state_.totalMiB += record->size / 1048576.0;
        }
    }
    int FetchPackages(const workflow::CheckResult& check, const workflow::ListDone& list, std::uint64_t group);
    int RestoreEntries(const std::set<std::string>& entries, const workflow::ListDone& list, std::uint64_t group);
    // After a download failed on base_: that host's error (then `also`) is recorded and, paced as an
    // install's restarts, the next host of the ring is tried. 0 to try again; once every host has
    // failed the step twice with no progress between, the repair stops with a message naming the
    // step and the last error.
    int MoveAlongTheRing(workflow::FailedStep step, workflow::FailureCause cause, const char* also);
    // The runner's loop keeps serving the display while a restart waits.
    void Pace(std::chrono::milliseconds delay) {
        const auto end = std::chrono::steady_clock::now() + delay;
        view_.loop().RunUntil([&] {
            display_.Tick();
            return std::chrono::steady_clock::now() >= end;
        });
    }

    std::string folder_;
    const workflow::InstallManifest& manifest_;
    HeadlessView view_;
    TerminalDisplay& display_;
    workflow::InstallState state_;
    report::ReportState reportState_;
    std::unique_ptr<workflow::StageReporter> reports_;
    workflow::machine::Screen screen_;  // what the repair's progress shows, drawn by the view
    workflow::ProgressDisplay progress_;
    const workflow::HostUrls hosts_ = workflow::MakeHostUrls();
    std::unique_ptr<workflow::InstallJobs> jobs_;
    std::set<int> fetched_;  // package kinds being fetched
    std::string base_;       // the host the next fetch goes to
    workflow::FailureStreak streak_{std::chrono::milliseconds(1000), std::chrono::milliseconds(8000)};
};

int Repair::Run(const workflow::CheckResult& check) {
    std::set<std::string> entries;
    bool packages = false;
    for (const workflow::Problem& p : check.problems) {
        if (p.package) {
            packages = true;
        } else {
            entries.insert(p.path);
        }
    }
    Record(workflow::kStageInstall);

    jobs_ = workflow::MakeEngineJobs(hosts_);
    jobs_->StartProbe();
    RunPumping([&] { base_ = jobs_->WaitForProbe(kProbeLimit); });
    if (base_.empty()) return Failed("No download host answered.", workflow::ErrorCode::kNoVersion);

    const std::uint64_t group = jobs_->NewStopGroup();
    workflow::ListDone list;
    RunPumping([&] { list = jobs_->FetchVersionAndList({"", folder_ + "tmp_download", group}); });
    if (list.version.empty()) return Failed("The version could not be fetched.", workflow::ErrorCode::kNoVersion);
    // Judged before the list: another version's list may be missing or refused all the same.
    if (list.version != manifest_.version) {
        Say("The hosts serve version " + list.version + ", version " + manifest_.version +
            " is installed: that is an update, not a repair. Nothing was changed.");
        return kExitNewerVersion;
    }
    if (!list.packages) return Failed("The package list could not be fetched.", workflow::ErrorCode::kNoPackageList);

    for (const workflow::Problem& p : check.problems) {
        if (!p.package) continue;
        const int kind = p.path == workflow::kArtName ? workflow::kKindArt : workflow::kKindData;
        Fetching(kind, *list.packages, p.path.c_str());
    }
    if (!entries.empty()) Fetching(workflow::kKindArchive, *list.packages, workflow::kArchiveName);

    if (packages) {
        if (int code = FetchPackages(check, list, group); code != 0) return code;
    }
    if (!entries.empty()) {
        if (int code = RestoreEntries(entries, list, group); code != 0) return code;
    }

    workflow::CheckResult after = workflow::CheckInstall(folder_, manifest_);
    display_.Finish();
    PrintProblems(after);
    if (!after.problems.empty()) {
        display_.Line("Still damaged after the repair.");
        return kExitDamaged;
    }
    Record(workflow::kStageCheckStatus);
    display_.Line("Repaired: the game is whole.");
    Record(workflow::kStageFinish).Wait(report::kFinalReportWait);
    return kExitWhole;
}

int Repair::MoveAlongTheRing(workflow::FailedStep step, workflow::FailureCause cause, const char* also) {
    Record(workflow::kStageError, workflow::HostErrorCode(base_, hosts_));
    if (also != nullptr) Record(workflow::kStageError, also);
    const int host = base_ == hosts_.cdn ? 1 : base_ == hosts_.secondary ? 2 : 0;
    const workflow::FailureStreak::Decision decision = streak_.Fail(step, host);
    if (decision.giveUp) {
        Say(std::string(workflow::FailedStepText(step)) + " failed on every download host, twice. Last error: " +
            workflow::FailureCauseText(cause) + ". The repair stopped.");
        return kExitRepairFailed;
    }
    Pace(decision.delay);
    const std::string next = workflow::NextHost(base_, hosts_);
    if (!next.empty()) base_ = next;
    return 0;
}

int Repair::FetchPackages(const workflow::CheckResult& check, const workflow::ListDone& list, std::uint64_t group) {
    // A damaged package is fetched whole again; an intact one is found complete and kept.
    for (const workflow::Problem& p : check.problems) {
        if (p.package) ::unlink((folder_ + p.path).c_str());
    }
    workflow::PackagesDone done;
    for (;;) {
        workflow::DownloadRequest request{base_, folder_, list.packages, &view_.loop(), group};
        RunPumping([&] { done = jobs_->FetchPackages(request); });
        if (done.fetch != workflow::FetchOutcome::kFailed) break;
        if (int code = MoveAlongTheRing(workflow::FailedStep::kPackagesDownload, done.cause, nullptr); code != 0) {
            return code;
        }
    }
    if (done.fetch == workflow::FetchOutcome::kStopped) {
        return Failed("The damaged package could not be fetched again.", workflow::HostErrorCode(base_, hosts_));
    }
    if (done.failedCheck == workflow::FailedPackage::kArt) {
        return Failed("The fetched art.vpk failed its check.", workflow::ErrorCode::kArtCheckFailed);
    }
    if (done.failedCheck == workflow::FailedPackage::kData) {
        return Failed("The fetched data.vpk failed its check.", workflow::ErrorCode::kDataCheckFailed);
    }
    display_.Line("Packages fetched again and checked.");
    return 0;
}

int Repair::RestoreEntries(const std::set<std::string>& entries, const workflow::ListDone& list, std::uint64_t group) {
    workflow::ArchiveDone archive;
    for (;;) {
        workflow::DownloadRequest request{base_, folder_ + "tmp_download", list.packages, &view_.loop(), group};
        request.decodeAhead = false;  // only a few entries are extracted again
        RunPumping([&] { archive = jobs_->FetchArchive(request); });
        if (archive.fetch != workflow::FetchOutcome::kFailed) break;
        const char* archiveFailed = workflow::ErrorCodeText(workflow::ErrorCode::kArchiveDownloadFailed);
        if (int code = MoveAlongTheRing(workflow::FailedStep::kArchiveDownload, archive.cause, archiveFailed);
            code != 0) {
            return code;
        }
    }
    if (archive.fetch == workflow::FetchOutcome::kStopped) {
        return Failed("The archive could not be fetched.", workflow::ErrorCode::kArchiveDownloadFailed);
    }
    if (archive.fetch == workflow::FetchOutcome::kComplete && !archive.checked) {
        return Failed("The fetched archive failed its check.", workflow::ErrorCode::kArchiveCheckFailed);
    }
    int code = 0;
    extract::CDeCompressProgress progress(&view_.loop());
    extract::ExtractFailure failure;
    RunPumping([&] {
        code = extract::Extract7zEntries(folder_.c_str(), archive.path.c_str(), &progress, &entries, &failure);
    });
    ::unlink(archive.path.c_str());
    if (code != 0) {
        return Failed("The damaged files could not be extracted again. " + workflow::ExtractionFailureText(failure),
                      workflow::ErrorCode::kExtractionFailed);
    }
    // Only some entries were written, so the counts stop short of the archive's total: the
    // extraction is whole once it succeeded, and what was not reached on the way is shown and
    // recorded now.
    const extract::ExtractProgress written = progress.Last();
    view_.ExtractStepTaken(written.completed, written.completed, written.files);
    screen_.extractBar = 100;
    progress_.OnExtractProgress(0, 0);
    view_.Draw(screen_);
    display_.Line("Restored " + std::to_string(entries.size()) + " files from the archive.");
    return 0;
}

}  // namespace

int RunRepair(const std::string& folder, bool live, bool quiet) {
    workflow::InstallLock lock;
    if (std::optional<int> busy = HoldFolder(folder, false, &lock)) return *busy;
    std::optional<workflow::InstallManifest> manifest = ManifestOrSay(folder, "nothing to repair against.");
    if (!manifest) return kExitNoManifest;
    workflow::CheckResult check = workflow::CheckInstall(folder, *manifest);
    for (const workflow::Problem& p : check.problems) std::printf("%s\n", ProblemLine(p).c_str());
    if (check.problems.empty()) {
        std::printf("Nothing to repair: the game is whole.\n");
        return kExitWhole;
    }
    std::fflush(stdout);
    int code = 0;
    {
        Repair repair(folder, *manifest, {live, quiet, STDOUT_FILENO});
        code = repair.Run(check);
    }
    // The stages' reports still go out (bounded) before the runner ends.
    report::WaitForPendingReports();
    return code;
}

}  // namespace app
