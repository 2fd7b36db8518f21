#include "workflow/installer.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "down/down_log.h"
#include "down/nn_down.h"
#include "extract/extract_progress.h"
#include "platform/beneath.h"
#include "platform/debug_log.h"
#include "platform/tick.h"
#include "workflow/channel_file.h"
#include "workflow/drive_space.h"
#include "workflow/error_code.h"
#include "workflow/install_folder.h"
#include "workflow/install_manifest.h"
#include "workflow/install_record.h"
#include "workflow/package_fetch.h"
#include "workflow/registry_store.h"
#include "workflow/status_file.h"

namespace workflow {

struct Installer::CancelToken {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;

    void Cancel() {
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
        changed.notify_all();
    }
    // True when cancelled before `limit` passed.
    bool WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return cancelled; });
    }
    bool Cancelled() {
        std::lock_guard<std::mutex> lock(mutex);
        return cancelled;
    }
};

namespace {

// Every missing level, like the engine's own folder check: a Linux install path usually has
// several levels that do not exist yet. An existing folder or a failure is fine here.
void MakeFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
}

// "tmp_download" below the (existing) install folder; a link standing at its name is never
// followed, so no download or status write can be led out of the install folder through it.
void MakeStatusFolder(const std::string& installFolder) {
    platform::UniqueFd root = platform::OpenFolder(installFolder);
    if (!root) return;
    platform::RemoveNonFolderAt(root.Get(), "tmp_download");  // the link itself goes, never what it names
    platform::MakeFoldersBeneath(root.Get(), "tmp_download", 0755);
}

// The allowed phase changes; anything else is a fault of the workflow and is refused.
bool Allowed(Phase from, Phase to) {
    if (to == Phase::kQuitting) return from != Phase::kQuitting;
    switch (from) {
        case Phase::kIdle: return to == Phase::kWaitingForProbe || to == Phase::kFetchingList;
        case Phase::kWaitingForProbe:
            return to == Phase::kFetchingList || to == Phase::kPaused || to == Phase::kIdle;
        case Phase::kFetchingList:
            return to == Phase::kDownloading || to == Phase::kPaused || to == Phase::kIdle;
        case Phase::kDownloading:
            return to == Phase::kPaused || to == Phase::kRestartPending || to == Phase::kFinishing ||
                   to == Phase::kIdle;
        case Phase::kPaused:
            return to == Phase::kWaitingForProbe || to == Phase::kFetchingList || to == Phase::kFinishing ||
                   to == Phase::kIdle;
        case Phase::kRestartPending:
            return to == Phase::kWaitingForProbe || to == Phase::kFetchingList || to == Phase::kPaused ||
                   to == Phase::kIdle;
        case Phase::kFinishing:
        case Phase::kQuitting: return false;
    }
    return false;
}

int HostIndex(const std::string& baseUrl, const HostUrls& hosts) {
    if (baseUrl == hosts.cdn) return 1;
    if (baseUrl == hosts.secondary) return 2;
    return 0;
}

// One error row of the workflow: what is recorded before and after the restart, and whether
// the restart moves on to the next host.
struct FailureRow {
    FailedStep step;
    bool hostFirst;  // the host error code of the start's base URL comes first
    std::optional<ErrorCode> before;
    std::optional<ErrorCode> after;
    bool moveHost;
};

constexpr FailureRow kFailureRows[] = {
    {FailedStep::kArchiveDownload, true, ErrorCode::kArchiveDownloadFailed, std::nullopt, true},
    {FailedStep::kPackagesDownload, true, std::nullopt, std::nullopt, true},
    {FailedStep::kArchiveCheck, false, std::nullopt, ErrorCode::kArchiveCheckFailed, false},
    {FailedStep::kArtCheck, false, ErrorCode::kArtCheckFailed, ErrorCode::kArtCheckRestarted, false},
    {FailedStep::kDataCheck, false, ErrorCode::kDataCheckFailed, ErrorCode::kDataCheckRestarted, false},
    {FailedStep::kExtraction, false, std::nullopt, ErrorCode::kExtractionFailed, false},
};

const FailureRow& RowOf(FailedStep step) {
    for (const FailureRow& row : kFailureRows) {
        if (row.step == step) return row;
    }
    return kFailureRows[0];
}

}  // namespace

const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::kIdle: return "idle";
        case Phase::kWaitingForProbe: return "waiting for probe";
        case Phase::kFetchingList: return "fetching list";
        case Phase::kDownloading: return "downloading";
        case Phase::kPaused: return "paused";
        case Phase::kRestartPending: return "restart pending";
        case Phase::kFinishing: return "finishing";
        case Phase::kQuitting: return "quitting";
    }
    return "";
}

Installer::Installer(View& view, HostUrls hosts)
    : Installer(view, hosts, MakeEngineJobs(hosts), nullptr) {}

Installer::Installer(View& view, HostUrls hosts, std::unique_ptr<InstallJobs> jobs,
                     std::unique_ptr<StageReporter> reports, RestartPacing pacing)
    : view_(view),
      hosts_(std::move(hosts)),
      jobs_(std::move(jobs)),
      reports_(std::move(reports)),
      progress_(state_, view_, [this](int stage, const std::string& error, const std::string& cdn) {
          ReportStage(stage, error, cdn);
      }),
      streak_(pacing.first, pacing.cap) {
    if (!reports_) reports_ = MakeProcessReports(reportState_);
}

Installer::~Installer() {
    inbox_->SetWindow(nullptr);
    CancelWaits();
    StopLiveGroups();
    for (Worker& worker : workers_) {
        worker.cancel->Cancel();
    }
    for (Worker& worker : workers_) {
        if (worker.thread.joinable()) worker.thread.join();
    }
}

std::string Installer::StartUp(const std::function<std::uint32_t()>& windowId) {
    jobs_->StartProbe();
    std::string folder = DefaultInstallFolder();
    // The mark other programs of the game look for: the window id x 2 + 6, in 32 bits.
    WriteWindowMark(windowId() * 2u + 6u);
    return folder;
}

void Installer::SendInitReport() {
    report::SendStartupReport(&reportState_, kStageInit, state_.version);
}

void ExitAfterReports(int code) {
    report::WaitForPendingReports();  // the last stages' reports still go out (bounded)
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

bool Installer::MoveTo(Phase to) {
    if (!Allowed(phase_, to)) {
        down::DownLog("workflow: no way from %s to %s\n", PhaseName(phase_), PhaseName(to));
        return false;
    }
    phase_ = to;
    return true;
}

std::uint64_t Installer::Launch(std::uint64_t tag, JobResult failed, std::function<JobResult(CancelToken&)> body,
                               bool isWait) {
    Worker& worker = workers_.emplace_back();
    worker.id = ++nextWorker_;
    worker.isWait = isWait;
    worker.cancel = std::make_shared<CancelToken>();
    try {
        worker.thread = std::thread([inbox = inbox_, cancel = worker.cancel, id = worker.id, tag, body = std::move(body)] {
            inbox->Push({tag, JobDone{id, body(*cancel)}});
        });
    } catch (const std::system_error&) {
        // No thread to be had: the job fails like one whose work failed, and its failure row applies.
        down::DownLog("workflow: no thread for a job\n");
        workers_.pop_back();
        inbox_->Push({tag, JobDone{0, std::move(failed)}});
        return 0;
    }
    return worker.id;
}

report::ReportWait Installer::ReportStage(int stage, const std::string& errorCode, const std::string& cdn) {
    return RecordStage(*reports_, stage, CurrentStageValues(state_, view_.GetBarPos(kExtractBar), errorCode, cdn));
}

void Installer::InstallAction() {
    if (phase_ != Phase::kIdle) {
        // A second click while a start is under way does nothing, unless the disk-space watchdog
        // gave the button back: then that start ends here and a new one begins.
        if (outcome_ != Outcome::kInstallButtonBack || phase_ == Phase::kFinishing || phase_ == Phase::kQuitting) {
            return;
        }
        CancelWaits();
        StopLiveGroups();
        if (current_) current_->closed = true;
        MoveTo(Phase::kIdle);
    }
    inbox_->SetWindow(view_.ProgressWindow());
    std::string installTo = view_.GetInstallToText();
    // The status folder sits below the install folder like every other path of the install,
    // whether or not the text ends with a separator.
    std::string statusFolder = WithSeparator(installTo) + "tmp_download";
    MakeFolder(WithSeparator(installTo));
    MakeStatusFolder(WithSeparator(installTo));
    SetStatusFolder(statusFolder);
    CreateStatusTemplate();
    streak_.Reset();
    outcome_ = Outcome::kNone;
    outcomeText_.clear();
    StartInstall(true, false);
    ReportStage(kStageInstall);
}

bool Installer::StartInstall(bool show, bool resume) {
    std::string installFolder = view_.GetInstallToText();
    if (jobs_->FreeSpaceGB(installFolder, view_) < kMinimumFreeGB) {
        view_.ShowMessage(kStartRefusedText, "tips", MessageButtons::kOk);
        if (phase_ == Phase::kRestartPending) {
            // A restart that cannot start ends the run: the user gets the Install button back.
            GiveInstallButtonBack();
            state_.runState = kIdle;
            MoveTo(Phase::kIdle);
        }
        if (phase_ == Phase::kIdle) outcome_ = Outcome::kRefusedNoSpace;
        return false;
    }
    if (show) {
        view_.ShowControl(kPauseButton, true);
        view_.EnableControl(kPauseButton, false);
        view_.ShowControl(kInstallButton, false);
        view_.EnableControl(kInstallToBox, false);
    }
    state_.packageDownloadError = false;
    state_.archiveDownloadError = false;
    state_.extractionError = false;
    state_.checkError = false;
    view_.EnableControl(kInstallToBrowse, false);
    if (resume) {
        view_.SetBarPos(kDownloadBar, state_.savedBarPos);
    } else {
        view_.SetBarKind(kDownloadBar, 1);
    }
    state_.startTick = platform::TickCount();
    installFolder = WithSeparator(installFolder);
    state_.installFolder = installFolder;
    state_.downloadFolder = installFolder + "tmp_download";
    MakeFolder(installFolder);
    MakeStatusFolder(installFolder);
    // Before the Install report, which carries the channel id.
    InstallChannelFile(state_.installFolder);
    ReadChannelId(state_.installFolder, &reportState_.channelId);

    std::string probed = jobs_->ProbeResult();
    if (!probed.empty()) {
        ContinueStart(probed);
        return true;
    }
    // The probe has not ended yet: a worker waits for it, the owner thread goes on.
    MoveTo(Phase::kWaitingForProbe);
    probeWaitTag_ = ++nextTag_;
    InstallJobs* jobs = jobs_.get();
    Launch(probeWaitTag_, ProbeReady{}, [jobs](CancelToken& cancel) -> JobResult {
        while (!cancel.Cancelled()) {
            std::string url = jobs->WaitForProbe(std::chrono::milliseconds(200));
            if (!url.empty()) return ProbeReady{url};
        }
        return ProbeReady{};
    }, true);
    return true;
}

void Installer::ContinueStart(const std::string& probed) {
    std::string base = probed;
    if (restartHost_ == RestartHost::kNext) {
        // An unknown current host has no next one: fall back to the probe's choice.
        std::string next = NextHost(state_.currentBaseUrl, hosts_);
        base = next.empty() ? probed : next;
    }
    restartHost_ = RestartHost::kProbe;

    WorkerParams params;
    params.id = ++nextTag_;
    params.baseUrl = base;
    params.downloadFolder = state_.downloadFolder;
    params.window = std::make_shared<TaggedProgressTarget>(inbox_, params.id);
    params.stopGroup = jobs_->NewStopGroup();
    liveGroups_.push_back(params.stopGroup);
    state_.currentBaseUrl = base;
    current_ = params;

    state_.runState = kRunning;
    MoveTo(Phase::kFetchingList);
    ListRequest request{state_.version, state_.downloadFolder, params.stopGroup};
    InstallJobs* jobs = jobs_.get();
    ListDone noList;
    noList.version = state_.version;
    Launch(params.id, noList, [jobs, request](CancelToken&) -> JobResult { return jobs->FetchVersionAndList(request); });
    view_.EnableControl(kPauseButton, true);
}

bool Installer::IsCurrent(std::uint64_t tag) const {
    return current_ && current_->id == tag && !current_->closed && phase_ != Phase::kQuitting;
}

std::intptr_t Installer::HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (message == kWmWorkflowInbox) {
        DrainInbox();
        return 0;
    }
    // Progress sent straight to the window (not through a start's receiver) only moves the display.
    if (message == WM_DOWN_PROGRESS) {
        const auto* job = reinterpret_cast<const FileJob*>(wParam);
        if (job == nullptr || lParam != NN_PROGRESS_RUNNING) return 0;
        progress_.OnDownloadProgress(job->kind, job->url, static_cast<double>(job->bytesDone), job->speed);
        return 0;
    }
    if (message == extract::WM_DECOMPRESS_PROGRESS) {
        std::unique_ptr<extract::ExtractProgress> record = extract::AdoptProgress(wParam);
        if (lParam != extract::kDecompressMarker || record == nullptr) return 1;
        progress_.OnExtractProgress(record->total, record->completed);
        return 1;
    }
    return -1;
}

void Installer::DrainInbox() {
    // A message box opened while an item is applied runs a nested loop; the outer drain picks up
    // what arrives meanwhile, so items are applied one at a time, in order.
    if (draining_) return;
    draining_ = true;
    for (std::deque<InboxItem> items = inbox_->TakeAll(); !items.empty(); items = inbox_->TakeAll()) {
        for (InboxItem& item : items) {
            if (auto* done = std::get_if<JobDone>(&item.what)) {
                Apply(item.tag, *done);
            } else if (auto* step = std::get_if<DownloadStep>(&item.what)) {
                OnDownloadStep(item.tag, *step);
            } else if (auto* step = std::get_if<ExtractStep>(&item.what)) {
                if (item.tag == extractionTag_ && phase_ != Phase::kQuitting) {
                    progress_.OnExtractProgress(step->total, step->completed);
                    view_.ExtractStepTaken(step->total, step->completed, step->files);
                }
            }
        }
    }
    draining_ = false;
}

void Installer::Apply(std::uint64_t tag, JobDone& done) {
    // The worker has handed over its result and is ending: join it.
    for (auto it = workers_.begin(); it != workers_.end(); ++it) {
        if (it->id == done.job) {
            if (it->thread.joinable()) it->thread.join();
            workers_.erase(it);
            break;
        }
    }
    std::visit(
        [&](auto& result) {
            using T = std::decay_t<decltype(result)>;
            if constexpr (std::is_same_v<T, ProbeReady>) OnProbe(tag, result);
            if constexpr (std::is_same_v<T, ListDone>) OnList(tag, result);
            if constexpr (std::is_same_v<T, ArchiveDone>) OnArchive(tag, result);
            if constexpr (std::is_same_v<T, PackagesDone>) OnPackages(tag, result);
            if constexpr (std::is_same_v<T, ExtractDone>) OnExtract(tag, result);
            if constexpr (std::is_same_v<T, RestartDue>) OnRestartDue(tag, result);
        },
        done.result);
}

void Installer::OnProbe(std::uint64_t tag, const ProbeReady& ready) {
    if (tag != probeWaitTag_ || phase_ != Phase::kWaitingForProbe || ready.baseUrl.empty()) return;
    probeWaitTag_ = 0;
    ContinueStart(ready.baseUrl);
}

void Installer::OnList(std::uint64_t tag, ListDone& done) {
    if (!IsCurrent(tag) || phase_ != Phase::kFetchingList) return;
    for (ErrorCode code : done.versionErrors) {
        ReportStage(kStageError, ErrorCodeText(code));
    }
    bool listed = !done.version.empty() && done.list == ListOutcome::kFetched && done.packages;
    if (!done.version.empty()) state_.version = done.version;
    if (!listed) {
        if (!done.version.empty()) {
            if (done.unusableSeen) view_.ShowMessage(kChecklistErrorText, "tips", MessageButtons::kOk);
            ReportStage(kStageError, ErrorCodeText(ErrorCode::kNoPackageList));
        }
        current_->closed = true;
        ResetToIdle();
        if (state_.archiveReady || state_.extracted || state_.packagesReady) {
            // The run cannot go on without a list, whatever finished before: the button comes back.
            GiveInstallButtonBack();
        }
        MoveTo(Phase::kIdle);
        outcome_ = Outcome::kInstallButtonBack;
        return;
    }
    packages_ = done.packages;
    // The jobs and the manifest read the list from packages_; the progress line needs only its size.
    state_.totalMiB = packages_->totalMiB;
    MoveTo(Phase::kDownloading);

    InstallJobs* jobs = jobs_.get();
    std::shared_ptr<TaggedProgressTarget> window = current_->window;
    DownloadRequest packages{current_->baseUrl, state_.installFolder, packages_, window.get(), current_->stopGroup};
    Launch(current_->id, PackagesDone{}, [jobs, packages, window](CancelToken&) -> JobResult {
        return jobs->FetchPackages(packages);
    });
    DownloadRequest archive{current_->baseUrl, current_->downloadFolder, packages_, window.get(), current_->stopGroup};
    Launch(current_->id, ArchiveDone{}, [jobs, archive, window](CancelToken&) -> JobResult {
        return jobs->FetchArchive(archive);
    });
}

void Installer::OnArchive(std::uint64_t tag, const ArchiveDone& done) {
    if (!IsCurrent(tag)) return;
    if (done.verified != 0) state_.verifiedArchive = done.verified;
    switch (done.fetch) {
        case FetchOutcome::kStopped: return;
        case FetchOutcome::kFailed: Fail(FailedStep::kArchiveDownload, done.path, done.cause); return;
        case FetchOutcome::kComplete:
        case FetchOutcome::kAlreadyValid: break;
    }
    if (!done.checked) {
        Fail(FailedStep::kArchiveCheck, done.path, FailureCause::kFileDamaged);
        return;
    }
    if (current_->failed) return;  // the start is being restarted: the next one takes it from here
    state_.archiveReady = true;
    streak_.Passed(FailedStep::kArchiveDownload);
    streak_.Passed(FailedStep::kArchiveCheck);
    view_.SetBarKind(kExtractBar, 2);
    if (state_.extracting || state_.extracted) return;
    StartExtraction(done.path);
}

void Installer::StartExtraction(const std::string& archivePath) {
    state_.extracting = true;
    archivePath_ = archivePath;
    extractionTag_ = ++nextTag_;
    auto window = std::make_shared<TaggedProgressTarget>(inbox_, extractionTag_);
    InstallJobs* jobs = jobs_.get();
    std::string folder = state_.installFolder;
    Launch(extractionTag_, ExtractDone{}, [jobs, folder, archivePath, window](CancelToken&) -> JobResult {
        return jobs->Extract(folder, archivePath, window.get());
    });
}

void Installer::OnExtract(std::uint64_t tag, ExtractDone& done) {
    if (tag != extractionTag_) return;
    extractionTag_ = 0;
    state_.extracting = false;
    if (phase_ == Phase::kQuitting) return;
    if (done.outcome == ExtractOutcome::kExtracted) {
        written_ = std::move(done.written);
        state_.extracted = true;
        state_.archiveReady = true;
        streak_.Passed(FailedStep::kExtraction);
        TryFinish();
        return;
    }
    state_.extracted = false;
    if (done.outcome == ExtractOutcome::kNoSpace) {
        // Unpacked it would not fit: fetching it again cannot help, more space can.
        view_.ShowMessage(kStartRefusedText, "tips", MessageButtons::kOk);
        PauseAction();
        return;
    }
    // The extraction belongs to the workflow, not to one start: its failure is the current start's.
    if (current_) Fail(FailedStep::kExtraction, archivePath_, FailureCause::kArchiveDamaged);
}

void Installer::OnPackages(std::uint64_t tag, const PackagesDone& done) {
    if (!IsCurrent(tag)) return;
    if (done.verifiedArt != 0) state_.verifiedArt = done.verifiedArt;
    if (done.verifiedData != 0) state_.verifiedData = done.verifiedData;
    switch (done.fetch) {
        case FetchOutcome::kStopped: return;
        case FetchOutcome::kFailed: Fail(FailedStep::kPackagesDownload, "", done.cause); return;
        case FetchOutcome::kAlreadyValid:
        case FetchOutcome::kComplete: break;
    }
    if (done.failedCheck == FailedPackage::kArt) {
        Fail(FailedStep::kArtCheck, done.artPath, FailureCause::kFileDamaged);
        return;
    }
    if (done.failedCheck == FailedPackage::kData) {
        Fail(FailedStep::kDataCheck, done.dataPath, FailureCause::kFileDamaged);
        return;
    }
    if (current_->failed) return;
    state_.packagesReady = true;
    streak_.Passed(FailedStep::kPackagesDownload);
    streak_.Passed(FailedStep::kArtCheck);
    streak_.Passed(FailedStep::kDataCheck);
    TryFinish();
}

void Installer::OnRestartDue(std::uint64_t tag, const RestartDue& due) {
    if (due.cancelled || tag != restartTag_ || phase_ != Phase::kRestartPending) return;
    restartTag_ = 0;
    StartInstall(false, false);
}

void Installer::OnDownloadStep(std::uint64_t tag, const DownloadStep& step) {
    if (!IsCurrent(tag) || current_->failed) return;
    if (phase_ != Phase::kDownloading && phase_ != Phase::kFetchingList) return;
    progress_.OnDownloadProgress(step.kind, step.url, step.bytes, step.speed);
    view_.DownloadStepTaken(step.kind, step.url, step.bytes);
    if (step.received) {
        if (step.kind == kKindArchive) streak_.Progress(FailedStep::kArchiveDownload);
        if (step.kind == kKindArt || step.kind == kKindData) streak_.Progress(FailedStep::kPackagesDownload);
    }
    if (DiskSpaceWatchdog(state_.totalMiB, state_.doneMiB, state_.installFolder, view_)) {
        ResetToIdle();
        if (!state_.archiveReady && !state_.extracted && !state_.packagesReady) {
            outcome_ = Outcome::kInstallButtonBack;
        }
    }
}

void Installer::Fail(FailedStep step, const std::string& path, FailureCause cause) {
    const FailureRow& row = RowOf(step);
    WorkerParams& start = *current_;
    if (row.hostFirst) ReportStage(kStageError, HostErrorCode(start.baseUrl, hosts_));
    if (row.before) ReportStage(kStageError, ErrorCodeText(*row.before));
    switch (step) {
        case FailedStep::kArchiveDownload:
            state_.archiveReady = false;
            state_.archiveDownloadError = true;
            break;
        case FailedStep::kPackagesDownload:
            state_.packagesReady = false;
            state_.packageDownloadError = true;
            break;
        case FailedStep::kArchiveCheck:
        case FailedStep::kExtraction:
            (step == FailedStep::kArchiveCheck ? state_.checkError : state_.extractionError) = true;
            jobs_->DeleteFile(path);
            state_.verifiedArchive = 0;
            state_.archiveReady = false;
            break;
        case FailedStep::kArtCheck:
        case FailedStep::kDataCheck:
            state_.checkError = true;
            jobs_->DeleteFile(path);
            (step == FailedStep::kArtCheck ? state_.verifiedArt : state_.verifiedData) = 0;
            state_.packagesReady = false;
            break;
    }
    const bool restart = !start.failed && !start.closed &&
                         (phase_ == Phase::kDownloading || phase_ == Phase::kFetchingList);
    if (!restart) {
        // A second failure of a start already being restarted (or one that was paused) only
        // records its error.
        if (row.after) ReportStage(kStageError, ErrorCodeText(*row.after));
        return;
    }
    start.failed = true;
    Pause();
    if (row.moveHost) state_.runState = kFailed;
    FailureStreak::Decision decision = streak_.Fail(step, HostIndex(start.baseUrl, hosts_));
    if (decision.giveUp) {
        if (row.after) ReportStage(kStageError, ErrorCodeText(*row.after));
        GiveUp(step, cause);
        return;
    }
    // A download failure moves on along the ring; a check or an extraction that fails again
    // gives the next host its turn too.
    restartHost_ = row.moveHost || decision.inARow > 1 ? RestartHost::kNext : RestartHost::kProbe;
    MoveTo(Phase::kRestartPending);
    if (decision.delay.count() == 0) {
        StartInstall(false, false);
    } else {
        restartTag_ = ++nextTag_;
        const auto delay = decision.delay;
        Launch(restartTag_, RestartDue{}, [delay](CancelToken& cancel) -> JobResult {
            return RestartDue{cancel.WaitFor(delay)};
        }, true);
    }
    if (row.after) ReportStage(kStageError, ErrorCodeText(*row.after));
}

void Installer::GiveUp(FailedStep step, FailureCause cause) {
    // A download without a known reason or a failed extraction may have run out of space.
    if ((cause == FailureCause::kDownloadFailed || cause == FailureCause::kArchiveDamaged) &&
        jobs_->FreeSpaceGB(state_.installFolder, view_) == 0) {
        cause = FailureCause::kDiskFull;
    }
    streak_.Reset();
    current_->closed = true;
    GiveInstallButtonBack();
    state_.runState = kIdle;
    MoveTo(Phase::kIdle);
    outcome_ = Outcome::kGaveUp;
    outcomeText_ = GiveUpText(step, cause);
    view_.ShowMessage(outcomeText_, "tips", MessageButtons::kOk);
}

void Installer::GiveInstallButtonBack() {
    view_.ShowControl(kPauseButton, false);
    view_.EnableControl(kPauseButton, false);
    view_.ShowControl(kContinueButton, false);
    view_.EnableControl(kInstallToBox, true);
    view_.EnableControl(kInstallToBrowse, true);
    view_.ShowControl(kInstallButton, true);
}

void Installer::StopLiveGroups() {
    for (std::uint64_t group : liveGroups_) jobs_->StopGroup(group);
    liveGroups_.clear();
}

void Installer::CancelWaits() {
    for (Worker& worker : workers_) {
        // Only the waits: downloads end through their stop group, extraction runs to its end.
        if (worker.isWait) worker.cancel->Cancel();
    }
    probeWaitTag_ = 0;
    restartTag_ = 0;
}

void Installer::Pause() {
    bool anyError = state_.packageDownloadError || state_.archiveDownloadError || state_.extractionError ||
                    state_.checkError;
    if (!anyError) {
        view_.ShowControl(kPauseButton, false);
        view_.ShowControl(kInstallButton, false);
        view_.ShowControl(kPlayButton, false);
        view_.ShowControl(kContinueButton, true);
        view_.EnableControl(kContinueButton, true);
    }
    state_.runState = kPaused;
    state_.savedBarPos = view_.GetBarPos(kDownloadBar);
    // Only the downloads of the starts made so far stop; a start that follows keeps its own.
    StopLiveGroups();
    ReportStage(kStagePause);
}

void Installer::PauseAction() {
    switch (phase_) {
        case Phase::kWaitingForProbe:
        case Phase::kFetchingList:
        case Phase::kDownloading:
        case Phase::kRestartPending: break;
        default: return;  // nothing runs that a pause could stop
    }
    CancelWaits();
    if (current_) current_->closed = true;
    restartHost_ = RestartHost::kProbe;  // a continue starts from the probe's host
    Pause();
    MoveTo(Phase::kPaused);
}

void Installer::ContinueAction() {
    if (phase_ != Phase::kPaused) return;
    StartInstall(true, true);
    view_.ShowControl(kPlayButton, false);
    view_.ShowControl(kInstallButton, false);
    view_.ShowControl(kContinueButton, false);
    view_.ShowControl(kPauseButton, true);
    state_.runState = kRunning;
    ReportStage(kStageContinue);
}

void Installer::ResetToIdle() {
    if (!state_.archiveReady && !state_.extracted && !state_.packagesReady) {
        view_.ShowControl(kPauseButton, false);
        view_.EnableControl(kPauseButton, false);
        view_.EnableControl(kInstallToBox, true);
        view_.EnableControl(kInstallToBrowse, true);
        view_.ShowControl(kInstallButton, true);
    }
}

void Installer::TryFinish() {
    // Finishing runs once, and never after a quit or while a failed start waits for its restart.
    if (phase_ != Phase::kDownloading && phase_ != Phase::kPaused) return;
    const bool allDone = state_.archiveReady && state_.extracted && state_.packagesReady;
    if (allDone) {
        view_.ShowControl(kInstallButton, false);
        view_.ShowControl(kPauseButton, false);
        view_.ShowControl(kContinueButton, false);
        state_.runState = kAllChecked;
        MoveTo(Phase::kFinishing);
        ReportStage(kStageCheckStatus);
    }
    if (state_.archiveReady && state_.packagesReady) {
        view_.SetBarPos(kDownloadBar, 100);
    }
    if (allDone) FinishInstall();
}

void Installer::FinishInstall() {
    CancelWaits();
    StopLiveGroups();
    jobs_->DeleteFile(state_.downloadFolder + "/" + kArchiveName);
    WriteInstallManifest();
    RecordInstall(state_.installFolder);
    ReportStage(kStageFinish);
    jobs_->CreateShortcut(state_.installFolder);
    PlayAction();
}

void Installer::WriteInstallManifest() {
    InstallManifest manifest;
    manifest.version = state_.version;
    manifest.installedAt = static_cast<std::int64_t>(std::time(nullptr));
    const std::vector<PackageRecord> none;
    const std::vector<PackageRecord>& listed = packages_ ? packages_->packages : none;
    for (const char* name : {kArtName, kDataName}) {
        if (const PackageRecord* record = FindListed(listed, name)) {
            manifest.packages.push_back({name, static_cast<std::uint64_t>(record->size), record->digest});
        }
    }
    manifest.entries = std::move(written_);
    written_.clear();
    if (!WriteManifest(state_.downloadFolder, manifest)) {
        platform::DebugLog("can not write the install manifest in %s", state_.downloadFolder.c_str());
    }
}

void Installer::PlayAction() {
    ReportStage(kStagePlay).Wait(report::kFinalReportWait);
    if (state_.runState != kAllChecked || phase_ != Phase::kFinishing) return;
    jobs_->LaunchGame(state_.installFolder);
    outcome_ = Outcome::kGameStarted;
    view_.HideWindows();
    reports_->StopAll();
    view_.EndProcess(0);
}

std::string Installer::QuitQuestion() const {
    std::int32_t run = state_.runState;
    if (run == kRunning || run == kPaused) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "You have downloaded %d%%. You are almost there! Are you sure you want to quit?",
                      state_.downloadPercent.load());
        return text;
    }
    if (run >= kFailed) {
        return "The installation is almost complete. Are you sure you want to quit?";
    }
    return "Are you sure you want to quit?";
}

void Installer::QuitNow(int exitCode) {
    if (!MoveTo(Phase::kQuitting)) return;
    CancelWaits();
    StopLiveGroups();
    outcome_ = Outcome::kQuit;
    ReportStage(kStageQuit).Wait(report::kFinalReportWait);
    view_.HideWindows();
    reports_->StopAll();
    view_.EndProcess(exitCode);
}

}  // namespace workflow
