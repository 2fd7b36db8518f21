/*
 * Drives installs and maintenance by feeding events to machine::Step and carrying out the effects
 * it returns. Button actions, job results and progress steps all become events through Dispatch,
 * which queues them, steps the state, runs the effects, then redraws and opens any queued message
 * box. Slow work runs on worker threads made by Launch. Each worker pushes its result under a tag
 * into inbox_, and DrainInbox, run on kWmWorkflowInbox, turns those results back into events on
 * the owner thread. Stop groups and progress targets are kept per tag in starts_, and restart
 * timers are cancel tokens in timers_.
 */
#include "workflow/installer.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "down/down_log.h"
#include "down/nn_down.h"
#include "extract/extract_progress.h"
#include "platform/beneath.h"
#include "platform/debug_log.h"
#include "platform/tick.h"
#include "report/identity.h"
#include "workflow/channel_file.h"
#include "workflow/install_folder.h"
#include "workflow/install_manifest.h"
#include "workflow/package_fetch.h"
#include "workflow/registry_store.h"
#include "status/status_file.h"

namespace workflow {

// A cancel flag guarded by a mutex. Timers sleep on it through WaitFor so they can be cut short,
// and the probe watcher polls it.
struct Installer::CancelToken {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;

    void Cancel() {
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
        // Wakes a timer sleeping in WaitFor at once, not at the end of its delay.
        changed.notify_all();
    }
    // True when cancelled before `limit` passed.
    bool WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also catches a cancel made before the wait began. Gives false only when
        // the limit runs out.
        return changed.wait_for(lock, limit, [&] { return cancelled; });
    }
    bool Cancelled() {
        std::lock_guard<std::mutex> lock(mutex);
        return cancelled;
    }
};

namespace {

// The time of a progress step for the machine's speed: it reads no clock itself.
std::int64_t MonotonicMs() {
    // The steady clock does not jump when the wall clock is set, so speed samples stay ordered.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every missing level, like the engine's own folder check: a Linux install path usually has
// several levels that do not exist yet. An existing folder or a failure is fine here.
void MakeFolder(const std::string& folder) {
    std::error_code ec;
    // The error_code form keeps a failure from throwing. Later writes into the folder meet any
    // problem.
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

// Maps the probed URL to the machine's host number: 1 for the CDN, 2 for the secondary host, 0 for
// any other URL.
int HostIndex(const std::string& baseUrl, const HostUrls& hosts) {
    if (baseUrl == hosts.cdn) return 1;
    if (baseUrl == hosts.secondary) return 2;
    return 0;
}

}  // namespace

// Uses the engine jobs, with no reporter given, so the constructor below makes the process
// reporter.
Installer::Installer(View& view, const HostUrls& hosts) : Installer(view, hosts, MakeEngineJobs(hosts), nullptr) {}

Installer::Installer(View& view, HostUrls hosts, std::unique_ptr<InstallJobs> jobs,
                     std::unique_ptr<StageReporter> reports, RestartPacing pacing)
    : view_(view),
      hosts_(std::move(hosts)),
      jobs_(std::move(jobs)),
      reports_(std::move(reports)),
      state_(machine::InitialState(pacing.first, pacing.cap)),
      drawn_(machine::ScreenOf(state_)) {
    // Built over reportState_, whose OS name and channel id are filled later by StartMaintenance
    // and PrepareStart.
    if (!reports_) reports_ = MakeProcessReports(reportState_);
}

Installer::~Installer() {
    // The window is detached first, so results pushed while workers wind down no longer reach it.
    inbox_->SetWindow(nullptr);
    // Every stop group and cancel token is signalled before any join, so the workers end side by
    // side instead of one after another.
    for (auto& [tag, handles] : starts_) jobs_->StopGroup(handles.stopGroup);
    for (Worker& worker : workers_) worker.cancel->Cancel();
    for (Worker& worker : workers_) {
        if (worker.thread.joinable()) worker.thread.join();
    }
}

std::string Installer::StartUp(const std::function<std::uint32_t()>& windowId) {
    jobs_->StartProbe();
    WatchProbe();
    std::string folder = DefaultInstallFolder();
    // The mark other programs of the game look for: the window id x 2 + 6, in 32 bits.
    WriteWindowMark(windowId() * 2u + 6u);
    return folder;
}

void Installer::SendInitReport() {
    report::SendStartupReport(&reportState_, kStageInit, state_.version);
}

// std::_Exit runs no atexit handlers or static destructors, so buffered output is flushed by hand
// before it.
void ExitAfterReports(int code) {
    report::WaitForPendingReports();  // the last stages' reports still go out (bounded)
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void Installer::WatchProbe() {
    // Watched once; RunMaintenanceEffect clears the flag when it restarts the probe.
    if (probeWatched_) return;
    probeWatched_ = true;
    inbox_->SetWindow(view_.ProgressWindow());
    const std::string probed = jobs_->ProbeResult();
    // A probe that has already ended becomes an event at once, with no thread.
    if (!probed.empty()) {
        Dispatch(machine::ProbeEnded{HostIndex(probed, hosts_)});
        return;
    }
    // The probe's choice comes to the owner as an event: a start never waits for it here.
    InstallJobs* jobs = jobs_.get();
    // Polling in 200 ms slices notices a cancel within about that time. The empty ProbeReady given
    // after a cancel is ignored by TakeJobResult.
    Launch(0, ProbeReady{}, [jobs](CancelToken& cancel) -> JobResult {
        while (!cancel.Cancelled()) {
            std::string url = jobs->WaitForProbe(std::chrono::milliseconds(200));
            if (!url.empty()) return ProbeReady{url};
        }
        return ProbeReady{};
    });
}

// Maps the machine's phase, and in the idle phase the box that stopped the run, to what the caller
// should do next.
Outcome Installer::outcome() const {
    switch (state_.phase) {
        case machine::Phase::kGameStarted: return Outcome::kGameStarted;
        case machine::Phase::kQuitting:
        case machine::Phase::kQuit: return Outcome::kQuit;
        case machine::Phase::kIdle:
            if (!state_.stoppedBy) return Outcome::kNone;
            if (*state_.stoppedBy == machine::BoxKind::kStartRefused) return Outcome::kRefusedNoSpace;
            if (*state_.stoppedBy == machine::BoxKind::kGaveUp || *state_.stoppedBy == machine::BoxKind::kRunEnded) {
                return Outcome::kGaveUp;
            }
            if (*state_.stoppedBy == machine::BoxKind::kFolderInUse) return Outcome::kFolderInUse;
            return Outcome::kInstallButtonBack;
        // In every other phase, only a returned install button counts.
        default: return state_.installButtonBack ? Outcome::kInstallButtonBack : Outcome::kNone;
    }
}

std::uint64_t Installer::FreeGB() {
    // Uses the machine's folder once a start has one, otherwise the folder last clicked.
    return jobs_->FreeSpaceGB(state_.installFolder.empty() ? installTo_ : state_.installFolder, view_);
}

void Installer::InstallAction(const std::string& installTo) {
    WatchProbe();
    installTo_ = installTo;
    // A folder held by another installer still goes to the machine, with 0 GB and the
    // folder-in-use text, so the machine decides what to show.
    if (!HoldFolder(installTo)) {
        Dispatch(machine::InstallClicked{installTo, 0, FolderInUseText(installTo)});
        return;
    }
    Dispatch(machine::InstallClicked{installTo, jobs_->FreeSpaceGB(installTo, view_)});
}

// Gives true when the lock is held, or could not be made at all; gives false only when another
// holder has it. Asking again for the folder already locked keeps that lock.
bool Installer::HoldFolder(const std::string& installTo) {
    const std::string folder = WithSeparator(installTo);
    if (lock_.held() && folder == lockedFolder_) return true;
    // Taken before anything of the install is written; it makes the status folder it lives in.
    InstallLock lock = InstallLock::Take(folder, true);
    if (lock.outcome() == LockOutcome::kBusy) return false;
    if (!lock.held()) {
        // No lock file can be made there: the install's own writes meet that and say why.
        platform::DebugLog("workflow: no lock in %s (errno %d)", folder.c_str(), lock.error());
    }
    lock_ = std::move(lock);
    lockedFolder_ = folder;
    return true;
}

void Installer::PauseAction() {
    Dispatch(machine::PauseClicked{});
}

void Installer::ContinueAction() {
    Dispatch(machine::ContinueClicked{FreeGB()});
}

void Installer::AskQuit() {
    Dispatch(machine::QuitAsked{});
}

std::string Installer::QuitQuestion() const {
    return machine::QuitText(state_);
}

void Installer::QuitNow(int exitCode) {
    quitExitCode_ = exitCode;
    Dispatch(machine::QuitConfirmed{});
}

void Installer::Dispatch(machine::Event event) {
    events_.push_back(std::move(event));
    // Effects such as CheckGameStart dispatch while the loop runs. Their events join the queue and
    // are stepped in order after the current one, not nested inside it.
    if (dispatching_) return;  // an effect answered at once: the loop below takes it
    dispatching_ = true;
    while (!events_.empty()) {
        machine::Event next = std::move(events_.front());
        events_.pop_front();
        // The state is moved into Step and replaced by the returned one, so effects always see the
        // state after the step.
        machine::StepResult result = machine::Step(std::move(state_), next, hosts_);
        state_ = std::move(result.state);
        for (const machine::Effect& effect : result.effects) Run(effect);
    }
    dispatching_ = false;
    // Drawn once, after the queue is empty, so a burst of events gives only one redraw.
    Draw();
    ShowBoxes();
}

void Installer::Draw() {
    machine::Screen now = machine::ScreenOf(state_);
    // The view is redrawn only when the derived screen differs from the last one drawn.
    if (now == drawn_) return;
    drawn_ = std::move(now);
    view_.Draw(drawn_);
}

void Installer::ShowBoxes() {
    // Only one box is open at a time. The next one opens at the end of the Dispatch that BoxClosed
    // makes.
    if (boxOpen_ || boxes_.empty()) return;
    const machine::ShowBox box = std::move(boxes_.front());
    boxes_.pop_front();
    boxOpen_ = true;
    BoxRequest request{box.text, "tips", box.yesNo ? MessageButtons::kYesNo : MessageButtons::kOk,
                       box.kind == machine::BoxKind::kQuitQuestion};
    // The callback holds only a weak pointer, so an answer arriving after the installer is gone
    // does nothing.
    std::weak_ptr<Installer*> self = self_;
    view_.OpenBox(request, [self, id = box.box](MessageAnswer answer) {
        if (std::shared_ptr<Installer*> installer = self.lock()) (*installer)->BoxClosed(id, answer);
    });
}

void Installer::BoxClosed(std::uint64_t box, MessageAnswer answer) {
    boxOpen_ = false;
    // Any answer other than yes or no is passed on as OK.
    Dispatch(machine::BoxAnswered{box, answer == MessageAnswer::kYes  ? machine::Answer::kYes
                                       : answer == MessageAnswer::kNo ? machine::Answer::kNo
                                                                      : machine::Answer::kOk});
}

// Each tag gets one stop group and one progress target, made on first use and reused after that.
Installer::StartHandles& Installer::HandlesOf(std::uint64_t tag) {
    auto it = starts_.find(tag);
    if (it != starts_.end()) return it->second;
    StartHandles& handles = starts_[tag];
    handles.stopGroup = jobs_->NewStopGroup();
    handles.window = std::make_shared<TaggedProgressTarget>(inbox_, tag);
    return handles;
}

void Installer::StartMaintenance(machine::Mode mode, const std::string& folder, InstallManifest manifest,
                                 std::function<void(const machine::RepairSay&)> say) {
    // Kept in the object because verify and repair jobs read it by pointer while they run.
    manifest_ = std::move(manifest);
    say_ = std::move(say);
    if (!repairJobs_) repairJobs_ = MakeEngineRepairJobs();
    startTick_ = platform::TickCount();
    reportState_.osName = report::GetOsName();
    ReadChannelId(folder, &reportState_.channelId);
    inbox_->SetWindow(view_.ProgressWindow());
    Dispatch(machine::MaintenanceRequested{mode, folder, manifest_.version});
}

bool Installer::ShowsDownload(int kind) const {
    // An install shows every download kind. Maintenance shows only kinds 1 to 3 whose fetch flag
    // is set; for example, kind 2 is shown when repair.fetch[1] is true.
    if (state_.mode == machine::Mode::kInstall) return true;
    return kind >= 1 && kind <= 3 && state_.repair.fetch[kind - 1];
}

// Runs the effects of maintenance and of the probe restart, and gives false for any other effect,
// which Run then handles.
bool Installer::RunMaintenanceEffect(const machine::Effect& effect) {
    using namespace machine;
    InstallJobs* jobs = jobs_.get();
    RepairJobs* repair = repairJobs_.get();
    if (std::holds_alternative<machine::StartProbe>(effect)) {
        jobs_->StartProbe();
        // Cleared so that WatchProbe watches the restarted probe instead of returning at once.
        probeWatched_ = false;
        WatchProbe();
    } else if (const auto* e = std::get_if<StartVerify>(&effect)) {
        // A fresh byte counter for each verify, shared with the job so it lives while the job
        // counts into it.
        checkedBytes_ = std::make_shared<std::atomic<std::uint64_t>>(0);
        auto bytes = checkedBytes_;
        const InstallManifest* manifest = &manifest_;  // kept until this installer ends
        std::string folder = state_.installFolder;
        Launch(e->tag, VerifyDone{}, [repair, folder, manifest, bytes](CancelToken&) -> JobResult {
            return VerifyDone{repair->Verify(folder, *manifest, bytes.get())};
        });
    } else if (std::holds_alternative<RecordInit>(effect)) {
        SendInitReport();
    } else if (const auto* e = std::get_if<StartRepairArchive>(&effect)) {
        StartHandles& handles = HandlesOf(e->tag);
        DownloadRequest request;
        request.baseUrl = machine::HostUrl(hosts_, e->host);
        request.packages = e->packages;
        request.window = handles.window.get();
        request.stopGroup = handles.stopGroup;
        request.folder = DownloadFolder();
        request.decodeAhead = false;
        auto window = handles.window;  // kept alive by the job while it reports through it
        std::set<std::string> entries = e->entries;
        const InstallManifest* manifest = &manifest_;  // kept until this installer ends
        const bool whole = e->whole;
        Launch(e->tag, ArchiveDone{},
               [jobs, repair, request, window, entries, manifest, whole](CancelToken&) -> JobResult {
                   return repair->FetchDamagedArchive(*jobs, request, entries, *manifest, whole);
               });
    } else if (const auto* e = std::get_if<StartRepairExtraction>(&effect)) {
        auto window = std::make_shared<TaggedProgressTarget>(inbox_, e->tag);
        std::string folder = state_.installFolder;
        std::string path = e->archivePath;
        std::shared_ptr<extract::DecodeAhead> decoded = e->decoded;
        std::set<std::string> entries = e->entries;
        // Cleared so counts from an earlier extraction are not shown when this one finishes.
        lastExtract_ = {};
        Launch(e->tag, ExtractDone{},
               [repair, folder, path, decoded, entries, window](CancelToken&) mutable -> JobResult {
                   return repair->ExtractEntries(folder, path, std::move(decoded), entries, window.get());
               });
    } else if (const auto* e = std::get_if<RepairSay>(&effect)) {
        if (say_) say_(*e);
    } else {
        return false;
    }
    return true;
}

void Installer::Run(const machine::Effect& effect) {
    using namespace machine;
    if (RunMaintenanceEffect(effect)) return;
    InstallJobs* jobs = jobs_.get();
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, PrepareFolders>) {
                // The status folder sits below the install folder like every other path of the
                // install, whether or not the text ends with a separator.
                MakeFolder(WithSeparator(e.installTo));
                MakeStatusFolder(WithSeparator(e.installTo));
                SetStatusFolder(WithSeparator(e.installTo) + "tmp_download");
                if (e.statusTemplate) CreateStatusTemplate();
            } else if constexpr (std::is_same_v<T, PrepareStart>) {
                startTick_ = platform::TickCount();
                MakeFolder(e.installFolder);
                MakeStatusFolder(e.installFolder);
                // Before the Install report, which carries the channel id.
                InstallChannelFile(e.installFolder);
                ReadChannelId(e.installFolder, &reportState_.channelId);
            } else if constexpr (std::is_same_v<T, Record>) {
                StageValues values;
                values.version = e.values.version;
                values.downloadPercent = e.values.downloadPercent;
                values.extractPercent = e.values.extractPercent;
                values.averageSpeed = TruncateSpeed(e.values.averageSpeed);
                // The elapsed time is counted from startTick_, set when the start or the
                // maintenance began.
                values.elapsed = ElapsedTimeText(platform::TickCount(), startTick_);
                values.errorType = e.errorCode;
                values.cdn = e.cdn;
                report::ReportWait wait = RecordStage(*reports_, e.stage, values);
                // With a wait id, a worker waits up to kFinalReportWait for the report, then ends
                // as WaitDone under that id, which becomes WaitEnded.
                if (e.waitId != 0) {
                    Launch(e.waitId, WaitDone{}, [wait](CancelToken&) mutable -> JobResult {
                        wait.Wait(report::kFinalReportWait);
                        return WaitDone{};
                    });
                }
            } else if constexpr (std::is_same_v<T, StartList>) {
                ListRequest request{e.version, DownloadFolder(), HandlesOf(e.tag).stopGroup};
                // The fallback result keeps the version, so a list job that gets no thread still
                // names what it was for.
                ListDone none;
                none.version = e.version;
                Launch(e.tag, none,
                       [jobs, request](CancelToken&) -> JobResult { return jobs->FetchVersionAndList(request); });
            } else if constexpr (std::is_same_v<T, StartArchive> || std::is_same_v<T, StartPackages>) {
                StartHandles& handles = HandlesOf(e.tag);
                DownloadRequest request;
                request.baseUrl = machine::HostUrl(hosts_, e.host);
                request.packages = e.packages;
                request.window = handles.window.get();
                request.stopGroup = handles.stopGroup;
                auto window = handles.window;  // kept alive by the job while it reports through it
                if constexpr (std::is_same_v<T, StartArchive>) {
                    request.folder = DownloadFolder();
                    request.decodeAhead = e.decodeAhead;
                    Launch(e.tag, ArchiveDone{},
                           [jobs, request, window](CancelToken&) -> JobResult { return jobs->FetchArchive(request); });
                } else {
                    // Packages go straight into the install folder, while the archive goes into
                    // the download folder.
                    request.folder = state_.installFolder;
                    Launch(e.tag, PackagesDone{},
                           [jobs, request, window](CancelToken&) -> JobResult { return jobs->FetchPackages(request); });
                }
            } else if constexpr (std::is_same_v<T, StartExtraction>) {
                auto window = std::make_shared<TaggedProgressTarget>(inbox_, e.tag);
                std::string folder = state_.installFolder;
                std::string path = e.archivePath;
                std::shared_ptr<extract::DecodeAhead> decoded = e.decoded;
                Launch(e.tag, ExtractDone{}, [jobs, folder, path, decoded, window](CancelToken&) mutable -> JobResult {
                    return jobs->Extract(folder, path, std::move(decoded), window.get());
                });
            } else if constexpr (std::is_same_v<T, StopDownloads>) {
                // Only that start's downloads: a start that follows keeps its own.
                auto it = starts_.find(e.tag);
                // An unknown tag, whose start never downloaded, has no group to stop.
                if (it != starts_.end()) jobs_->StopGroup(it->second.stopGroup);
            } else if constexpr (std::is_same_v<T, StartTimer>) {
                const auto delay = e.delay;
                // The timer sleeps on its own token, kept in timers_ for CancelTimer. The fallback
                // RestartDue{true} makes a timer with no thread count as cancelled, so no TimerDue
                // follows.
                auto token = std::make_shared<CancelToken>();
                timers_[e.timer] = token;
                Launch(e.timer, RestartDue{true},
                       [delay, token](CancelToken&) -> JobResult { return RestartDue{token->WaitFor(delay)}; });
            } else if constexpr (std::is_same_v<T, CancelTimer>) {
                auto it = timers_.find(e.timer);
                if (it != timers_.end()) it->second->Cancel();
            } else if constexpr (std::is_same_v<T, machine::DeleteFile>) {
                jobs_->DeleteFile(e.path);
            } else if constexpr (std::is_same_v<T, ShowBox>) {
                // Only queued here; ShowBoxes opens it once the dispatch loop ends.
                boxes_.push_back(e);
            } else if constexpr (std::is_same_v<T, machine::WriteManifest>) {
                WriteInstallManifest();
            } else if constexpr (std::is_same_v<T, machine::CreateShortcut>) {
                // The desktop entry's trust mark runs a helper: off the owner thread.
                std::string folder = state_.installFolder;
                Launch(e.wait, WaitDone{}, [jobs, folder](CancelToken&) -> JobResult {
                    jobs->CreateShortcut(folder);
                    return WaitDone{};
                });
            } else if constexpr (std::is_same_v<T, CheckGameStart>) {
                // A few file looks: the answer comes back as the next event.
                Dispatch(GameStartChecked{e.wait, jobs_->GameStartProblem(state_.installFolder)});
            } else if constexpr (std::is_same_v<T, machine::LaunchGame>) {
                Dispatch(GameLaunched{jobs_->LaunchGame(state_.installFolder)});
            } else if constexpr (std::is_same_v<T, EndProcess>) {
                view_.HideWindows();
                reports_->StopAll();
                // After a confirmed quit, the exit code given to QuitNow wins over the effect's
                // code.
                view_.EndProcess(state_.phase == Phase::kQuit ? quitExitCode_ : e.code);
            }
        },
        effect);
}

// The worker is listed before its thread starts, so its id is known when its result arrives. Ids
// start at 1, so 0 means no worker. If no thread can be made, the failed result is pushed under
// job 0; TakeJobResult then joins nothing and only dispatches it.
std::uint64_t Installer::Launch(std::uint64_t tag, JobResult failed, std::function<JobResult(CancelToken&)> body) {
    Worker& worker = workers_.emplace_back();
    worker.id = ++nextWorker_;
    worker.cancel = std::make_shared<CancelToken>();
    try {
        worker.thread =
            std::thread([inbox = inbox_, cancel = worker.cancel, id = worker.id, tag, body = std::move(body)] {
                inbox->Push({tag, JobDone{id, body(*cancel)}});
            });
    } catch (const std::system_error&) {
        // No thread to be had: the job fails like one whose work failed.
        down::DownLog("workflow: no thread for a job\n");
        workers_.pop_back();
        inbox_->Push({tag, JobDone{0, std::move(failed)}});
        return 0;
    }
    return worker.id;
}

// Gives 0 or 1 for a message handled here and -1 for one the caller should handle.
std::intptr_t Installer::HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
    if (message == kWmWorkflowInbox) {
        DrainInbox();
        return 0;
    }
    // Progress sent straight to the window, not through a start's receiver, belongs to no start.
    if (message == WM_DOWN_PROGRESS) return 0;
    if (message == extract::WM_DECOMPRESS_PROGRESS) {
        // Taking ownership frees the record. Extraction progress that counts reaches the workflow
        // through the inbox instead.
        std::unique_ptr<extract::ExtractProgress> record = extract::AdoptProgress(wParam);
        return 1;
    }
    return -1;
}

bool Installer::IsCurrentStart(std::uint64_t tag) const {
    // A start counts as current only while it is the machine's start and its downloads have not
    // been stopped.
    return state_.start && state_.start->id == tag && !state_.start->downloadsStopped;
}

void Installer::DrainInbox() {
    // An effect run inside the drain can bring the wake-up again: the outer drain takes it.
    if (draining_) return;
    draining_ = true;
    // The inbox is taken again until it is empty, since results dispatched here can launch jobs
    // that report before the loop ends.
    for (std::deque<InboxItem> items = inbox_->TakeAll(); !items.empty(); items = inbox_->TakeAll()) {
        for (InboxItem& item : items) {
            if (auto* done = std::get_if<JobDone>(&item.what)) {
                TakeJobResult(item.tag, *done);
            } else if (auto* step = std::get_if<DownloadStep>(&item.what)) {
                // The view shows only the current start's visible kinds, but the machine gets
                // every step and judges its tag itself.
                if (IsCurrentStart(item.tag) && ShowsDownload(step->kind)) {
                    view_.DownloadStepTaken(step->kind, step->url, step->bytes);
                }
                Dispatch(machine::DownloadProgress{item.tag, step->kind, step->url, step->bytes, step->speed,
                                                   step->received, FreeGB(), MonotonicMs()});
            } else if (auto* step = std::get_if<ExtractStep>(&item.what)) {
                if (item.tag == state_.extractionTag) {
                    lastExtract_ = *step;
                    view_.ExtractStepTaken(step->total, step->completed, step->files);
                }
                Dispatch(machine::ExtractProgress{item.tag, step->total, step->completed});
            }
        }
    }
    draining_ = false;
}

void Installer::TakeJobResult(std::uint64_t tag, JobDone& done) {
    // The worker has handed over its result and is ending: join it.
    for (auto it = workers_.begin(); it != workers_.end(); ++it) {
        if (it->id == done.job) {
            if (it->thread.joinable()) it->thread.join();
            workers_.erase(it);
            break;
        }
    }
    // A start none of whose downloads can still report lets go of its stop group.
    std::visit(
        [&](auto& result) {
            using T = std::decay_t<decltype(result)>;
            if constexpr (std::is_same_v<T, ProbeReady>) {
                if (!result.baseUrl.empty()) Dispatch(machine::ProbeEnded{HostIndex(result.baseUrl, hosts_)});
            } else if constexpr (std::is_same_v<T, ListDone>) {
                Dispatch(machine::ListResult{tag, std::move(result)});
            } else if constexpr (std::is_same_v<T, ArchiveDone>) {
                Dispatch(machine::ArchiveResult{tag, std::move(result), FreeGB()});
            } else if constexpr (std::is_same_v<T, PackagesDone>) {
                Dispatch(machine::PackagesResult{tag, std::move(result), FreeGB()});
            } else if constexpr (std::is_same_v<T, ExtractDone>) {
                if (state_.mode == machine::Mode::kRepair && tag == state_.extractionTag &&
                    result.outcome == ExtractOutcome::kExtracted) {
                    // Only some entries were written: the counts stop short of the archive's total.
                    view_.ExtractStepTaken(lastExtract_.completed, lastExtract_.completed, lastExtract_.files);
                }
                Dispatch(machine::ExtractResult{tag, std::move(result), FreeGB()});
            } else if constexpr (std::is_same_v<T, VerifyDone>) {
                Dispatch(machine::Verified{tag, std::move(result.result)});
            } else if constexpr (std::is_same_v<T, RestartDue>) {
                // The entry is removed whether the timer ran out or was cancelled.
                timers_.erase(tag);
                if (!result.cancelled) Dispatch(machine::TimerDue{tag, FreeGB()});
            } else if constexpr (std::is_same_v<T, WaitDone>) {
                Dispatch(machine::WaitEnded{tag});
            }
        },
        done.result);
}

void Installer::WriteInstallManifest() {
    InstallManifest manifest;
    manifest.version = state_.version;
    manifest.installedAt = static_cast<std::int64_t>(std::time(nullptr));
    const std::vector<PackageRecord> none;
    // Without a fetched list there are no package lines, only entries.
    const std::vector<PackageRecord>& listed = state_.packages ? state_.packages->packages : none;
    // Only the art and data packages that appear in the fetched list are written; any other
    // package is left out.
    for (const char* name : {kArtName, kDataName}) {
        if (const PackageRecord* record = FindListed(listed, name)) {
            manifest.packages.push_back({name, static_cast<std::uint64_t>(record->size), record->digest});
        }
    }
    manifest.entries = state_.written;
    // The install is recorded only after its manifest is written, which is what RecordInstall
    // looks for under the folder.
    if (WriteManifest(DownloadFolder(), manifest)) {
        jobs_->RecordInstall(state_.installFolder);
    } else {
        platform::DebugLog("can not write the install manifest in %s", DownloadFolder().c_str());
    }
}

}  // namespace workflow
