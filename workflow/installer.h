#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "report/event_report.h"
#include "report/report_state.h"
#include "workflow/hosts.h"
#include "workflow/install_jobs.h"
#include "workflow/install_lock.h"
#include "workflow/install_machine.h"
#include "workflow/install_manifest.h"
#include "workflow/repair_jobs.h"
#include "workflow/stage_record.h"
#include "workflow/view.h"
#include "workflow/workflow_inbox.h"
#include "workflow/workflow_screen.h"

namespace workflow {

// How the workflow ended, for a caller that has no window to look at; derived from the state.
enum class Outcome {
    kNone,  // still going (or not started)
    kGameStarted,
    kGaveUp,             // a step failed on every host, the disk refused a file or the game cannot
                         // start: the Install button is back (outcomeText says why)
    kInstallButtonBack,  // no version or package list, or the disk-space watchdog fired
    kRefusedNoSpace,     // the start was refused for lack of disk space
    kQuit,               // the user confirmed quitting
    kFolderInUse,        // another installer holds the install folder: nothing was started
};

// Restart pacing after failures without progress.
struct RestartPacing {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds cap{8000};
};

// The executor of the install workflow: it feeds the workflow's transition function
// (install_machine.h) with the clicks, the jobs' results and the timers, carries out the effects
// it returns, and draws the Screen derived from its state on the view. It owns every thread it
// starts (jobs, restart timers, report waits, the desktop entry and its trust mark) and joins each
// when its result is taken. Everything here runs on the owner thread: the window's (or the
// terminal runner's loop), which routes the window's messages to HandleMessage; nothing on it
// waits for a job.
class Installer {
public:
    explicit Installer(View& view, const HostUrls& hosts = MakeHostUrls());
    Installer(View& view, HostUrls hosts, std::unique_ptr<InstallJobs> jobs, std::unique_ptr<StageReporter> reports,
              RestartPacing pacing = {});
    ~Installer();  // stops this installer's downloads and joins its threads
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    // The first start-up steps, in the window's order: the host probe starts, the default
    // install folder is worked out (registered and created) and the window mark is written.
    // `windowId` is asked for only then: taking a window's id can create its native window.
    // Returns the default folder.
    std::string StartUp(const std::function<std::uint32_t()>& windowId);
    // The Init report of the start-up, sent on this thread.
    void SendInitReport();

    // The buttons. The Install click carries the Install To box's text.
    void InstallAction(const std::string& installTo);
    void PauseAction();
    void ContinueAction();
    // The cross (or the tray's right click): the quit question for the current run state opens
    // as a box; its Yes quits as QuitNow does.
    void AskQuit();
    std::string QuitQuestion() const;
    // Quits without asking: the downloads stop, the Quit stage is recorded and its report waited
    // for (bounded, off this thread), then the windows are hidden and the process ended with
    // `exitCode`. The game is never started after it.
    void QuitNow(int exitCode = 0);

    // A verify or a repair of the install in `folder` against `manifest`, as a mode of the same
    // machine: its downloads, timers and reports are run as an install's. `say` is called on this
    // thread with what the mode has to say (the view draws it); read the checks in state().repair.
    void StartMaintenance(machine::Mode mode, const std::string& folder, InstallManifest manifest,
                          std::function<void(const machine::RepairSay&)> say);
    bool MaintenanceEnded() const { return machine::Ended(state_) && state_.mode != machine::Mode::kInstall; }
    // Bytes the running check has read so far.
    std::uint64_t CheckedBytes() const { return checkedBytes_ ? checkedBytes_->load() : 0; }
    void SetRepairJobs(std::unique_ptr<RepairJobs> jobs) { repairJobs_ = std::move(jobs); }

    // The inbox wake-up, WM_DOWN_PROGRESS and WM_DECOMPRESS_PROGRESS; other messages give -1.
    std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    report::ReportState& reportState() { return reportState_; }
    const machine::MachineState& state() const { return state_; }
    // Window tests put the workflow in a state to see what the window asks and draws.
    machine::MachineState& state() { return state_; }
    machine::Phase phase() const { return state_.phase; }
    machine::RunState RunState() const { return machine::RunStateOf(state_); }
    Outcome outcome() const;
    const std::string& outcomeText() const { return state_.lastMessage; }
    // Worker threads alive now (tests: none pile up).
    std::size_t WorkerCount() const { return workers_.size(); }

private:
    struct CancelToken;
    struct Worker {
        std::uint64_t id = 0;
        std::shared_ptr<CancelToken> cancel;
        std::thread thread;
    };
    // One start's stop group and progress receiver.
    struct StartHandles {
        std::uint64_t stopGroup = 0;
        std::shared_ptr<TaggedProgressTarget> window;
    };

    // Queues the event and, unless a dispatch is under way further up, runs the machine on
    // everything queued, then draws the screen and shows the boxes it asked for.
    void Dispatch(machine::Event event);
    // The host probe's choice, as an event once it is known.
    void WatchProbe();
    void Run(const machine::Effect& effect);
    // The effects only a verify or a repair asks for; false for any other.
    bool RunMaintenanceEffect(const machine::Effect& effect);
    // Whether a download step of `kind` is shown: a repair shows only what it fetches.
    bool ShowsDownload(int kind) const;
    void Draw();
    // Opens the next box the machine asked for, unless one is open; its answer is an event.
    void ShowBoxes();
    void BoxClosed(std::uint64_t box, MessageAnswer answer);
    std::uint64_t Launch(std::uint64_t tag, JobResult failed, std::function<JobResult(CancelToken&)> body);
    void DrainInbox();
    void TakeJobResult(std::uint64_t tag, JobDone& done);
    StartHandles& HandlesOf(std::uint64_t tag);
    bool IsCurrentStart(std::uint64_t tag) const;
    std::uint64_t FreeGB();
    void WriteInstallManifest();
    std::string DownloadFolder() const { return state_.installFolder + "tmp_download"; }
    // Takes the install folder for this installer; false when another installer holds it.
    bool HoldFolder(const std::string& installTo);

    View& view_;
    HostUrls hosts_;
    std::unique_ptr<InstallJobs> jobs_;
    std::unique_ptr<StageReporter> reports_;
    report::ReportState reportState_;
    std::shared_ptr<WorkflowInbox> inbox_ = std::make_shared<WorkflowInbox>();

    machine::MachineState state_;
    machine::Screen drawn_;
    std::deque<machine::Event> events_;
    bool dispatching_ = false;
    std::deque<machine::ShowBox> boxes_;
    bool boxOpen_ = false;
    // Box answers hold it weakly: an answer that comes after this installer has gone is dropped.
    std::shared_ptr<Installer*> self_ = std::make_shared<Installer*>(this);
    std::string installTo_;  // the last Install click's folder
    bool draining_ = false;

    std::map<std::uint64_t, StartHandles> starts_;
    std::map<std::uint64_t, std::shared_ptr<CancelToken>> timers_;
    std::list<Worker> workers_;
    std::uint64_t nextWorker_ = 0;
    bool probeWatched_ = false;
    std::uint32_t startTick_ = 0;
    int quitExitCode_ = 0;
    // A verify's or a repair's manifest, its jobs, what it says and its check's progress.
    InstallManifest manifest_;
    std::unique_ptr<RepairJobs> repairJobs_;
    std::function<void(const machine::RepairSay&)> say_;
    std::shared_ptr<std::atomic<std::uint64_t>> checkedBytes_;
    ExtractStep lastExtract_{};
    // Held from the Install click until this installer ends.
    InstallLock lock_;
    std::string lockedFolder_;
};

// Lets the reports still going out finish (bounded), flushes the standard streams and ends the
// process at once: partial downloads stay on disk for the next run's resume.
[[noreturn]] void ExitAfterReports(int code);

}  // namespace workflow
