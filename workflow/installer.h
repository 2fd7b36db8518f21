#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "report/event_report.h"
#include "report/report_state.h"
#include "workflow/failure_streak.h"
#include "workflow/hosts.h"
#include "workflow/install_jobs.h"
#include "workflow/install_state.h"
#include "workflow/progress_display.h"
#include "workflow/stage_record.h"
#include "workflow/view.h"
#include "workflow/workflow_inbox.h"

namespace workflow {

// Where the workflow stands. Every change goes through Installer::MoveTo.
enum class Phase {
    kIdle,             // nothing started, or the Install button was given back
    kWaitingForProbe,  // a start waits for the host probe's choice
    kFetchingList,     // the version and the package list are being fetched
    kDownloading,      // the archive and the data packages are fetched, checked and extracted
    kPaused,           // paused by the user
    kRestartPending,   // a failed start waits for its restart
    kFinishing,        // everything checked: finishing and starting the game
    kQuitting,         // the user confirmed quitting
};
const char* PhaseName(Phase phase);

// How the workflow ended, for a caller that has no window to look at.
enum class Outcome {
    kNone,               // still going (or not started)
    kGameStarted,
    kGaveUp,             // a step failed on every host: the Install button is back (outcomeText says why)
    kInstallButtonBack,  // no version or package list, or the disk-space watchdog fired
    kRefusedNoSpace,     // the start was refused for lack of disk space
    kQuit,               // the user confirmed quitting
};

// The per-start record: one start's host, folder, stop group and progress receiver. Results and
// progress carry its id; those of a start that is no longer current are dropped.
struct WorkerParams {
    std::uint64_t id = 0;
    std::string baseUrl;
    std::string downloadFolder;
    std::shared_ptr<TaggedProgressTarget> window;
    std::uint64_t stopGroup = 0;  // every download of this start belongs to it
    bool failed = false;          // a failure already paused it; later failures only record their errors
    bool closed = false;          // paused by the user or given up: nothing of it applies any more
};

// Restart pacing after failures without progress.
struct RestartPacing {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds cap{8000};
};

// The install workflow: one click on Install to a started game. Its state is read and written
// only on its owner thread: the window's thread (or the terminal runner's loop), which calls the
// handlers and routes the window's messages to HandleMessage. Workers do the blocking work and
// hand typed results back through the inbox; every worker is joined when its job ends.
class Installer {
public:
    explicit Installer(View& view, HostUrls hosts = MakeHostUrls());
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

    void InstallAction();
    // False when the start was refused for lack of disk space.
    bool StartInstall(bool show, bool resume);
    void PauseAction();
    void ContinueAction();
    void ResetToIdle();
    void TryFinish();
    // The Play button: reports Play and, when everything is checked, starts the game and ends.
    void PlayAction();
    // The quit question for the current run state, and quitting: the downloads stop, the Quit
    // stage is recorded and its report waited for (bounded), then the windows are hidden and the
    // process ended. The game is never started after it.
    std::string QuitQuestion() const;
    void QuitNow(int exitCode = 0);

    // Writes the stage's status-file section, then queues its report.
    report::ReportWait ReportStage(int stage, const std::string& errorCode = "", const std::string& cdn = "");

    // The inbox wake-up, WM_DOWN_PROGRESS and WM_DECOMPRESS_PROGRESS; other messages give -1.
    std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    InstallState& state() { return state_; }
    report::ReportState& reportState() { return reportState_; }
    Phase phase() const { return phase_; }
    Outcome outcome() const { return outcome_; }
    const std::string& outcomeText() const { return outcomeText_; }
    // Worker threads alive now (tests: none pile up).
    std::size_t WorkerCount() const { return workers_.size(); }

private:
    struct CancelToken;
    struct Worker {
        std::uint64_t id = 0;
        std::shared_ptr<CancelToken> cancel;
        bool isWait = false;  // a wait (probe, restart delay) that a pause or a quit calls off
        std::thread thread;
    };
    enum class RestartHost { kProbe, kNext };

    bool MoveTo(Phase to);
    void ContinueStart(const std::string& probed);
    // Starts a worker for `body`; `failed` is the result the owner gets when no thread can be made.
    std::uint64_t Launch(std::uint64_t tag, JobResult failed, std::function<JobResult(CancelToken&)> body,
                         bool isWait = false);
    void DrainInbox();
    void Apply(std::uint64_t tag, JobDone& done);
    void OnProbe(std::uint64_t tag, const ProbeReady& ready);
    void OnList(std::uint64_t tag, ListDone& done);
    void OnArchive(std::uint64_t tag, const ArchiveDone& done);
    void OnPackages(std::uint64_t tag, const PackagesDone& done);
    void OnExtract(std::uint64_t tag, ExtractDone& done);
    void OnRestartDue(std::uint64_t tag, const RestartDue& due);
    void OnDownloadStep(std::uint64_t tag, const DownloadStep& step);
    bool IsCurrent(std::uint64_t tag) const;
    void StartExtraction(const std::string& archivePath);
    // One error row: records, flags, deletion, then pause and restart (or give up).
    // `cause`: the last error behind the failure, for the give-up message.
    void Fail(FailedStep step, const std::string& path, FailureCause cause);
    void GiveUp(FailedStep step, FailureCause cause);
    void GiveInstallButtonBack();
    // The pause of a user or of a failure: stops the downloads of every start made so far.
    void Pause();
    void CancelWaits();
    void StopLiveGroups();
    void FinishInstall();
    // Records what the install put on disk in the status folder.
    void WriteInstallManifest();

    View& view_;
    HostUrls hosts_;
    std::unique_ptr<InstallJobs> jobs_;
    std::unique_ptr<StageReporter> reports_;
    InstallState state_;
    report::ReportState reportState_;
    ProgressDisplay progress_;
    FailureStreak streak_;
    std::shared_ptr<WorkflowInbox> inbox_ = std::make_shared<WorkflowInbox>();

    Phase phase_ = Phase::kIdle;
    Outcome outcome_ = Outcome::kNone;
    std::string outcomeText_;
    std::optional<WorkerParams> current_;
    std::shared_ptr<const PackageSet> packages_;
    std::string archivePath_;
    std::vector<extract::WrittenEntry> written_;  // what the extraction made
    RestartHost restartHost_ = RestartHost::kProbe;
    std::uint64_t nextTag_ = 0;
    std::uint64_t probeWaitTag_ = 0;
    std::uint64_t restartTag_ = 0;
    std::uint64_t extractionTag_ = 0;  // the running extraction, 0 for none
    std::vector<std::uint64_t> liveGroups_;  // stop groups of starts not yet stopped
    std::list<Worker> workers_;
    std::uint64_t nextWorker_ = 0;
    bool draining_ = false;
};

// Lets the reports still going out finish (bounded), flushes the standard streams and ends the
// process at once: partial downloads stay on disk for the next run's resume.
[[noreturn]] void ExitAfterReports(int code);

}  // namespace workflow
