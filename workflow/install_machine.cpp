/*
 * Steps the install workflow as a pure state machine. Step takes a state and one event and returns
 * the new state with a list of effects, which the caller performs in order. Stepper holds the
 * state and the effect list for one event and dispatches on the event type through std::visit.
 * Repair-mode and maintenance events go to RepairStep instead. Job results carry the tag of the
 * start or extraction that launched them, and mismatched tags are dropped. Failures go through a
 * row table and a FailureStreak that chooses between restarting now, restarting after a timer and
 * giving up.
 */
#include "workflow/install_machine.h"

#include <cstdio>

#include "workflow/drive_space.h"
#include "workflow/error_code.h"
#include "workflow/install_folder.h"
#include "workflow/package_fetch.h"
#include "workflow/progress_display.h"
#include "workflow/repair_machine.h"
#include "status/status_file.h"
#include "workflow/workflow_screen.h"

namespace workflow::machine {
namespace {

constexpr double kMiB = 1048576.0;
// Each download-percent threshold records a download stage once; 100 needs exactly 100.
constexpr int kDownloadThresholds[6] = {1, 5, 10, 30, 70, 100};
// Each extraction-bar threshold records a decompress stage once.
constexpr int kExtractThresholds[3] = {5, 30, 100};

// One error row: what is recorded before and after the restart, and whether the restart moves
// on along the ring.
struct FailureRow {
    FailedStep step;
    bool hostFirst;
    const char* before;
    const char* after;
    bool moveHost;
};

// hostFirst records the host's code before anything else. before and after are error codes
// recorded around the restart decision. moveHost makes the next start use the next host on the
// ring, which only the two download rows do outright.
constexpr FailureRow kFailureRows[] = {
    {FailedStep::kArchiveDownload, true, "23", nullptr, true},
    {FailedStep::kPackagesDownload, true, nullptr, nullptr, true},
    {FailedStep::kArchiveCheck, false, nullptr, "33", false},
    {FailedStep::kArtCheck, false, "21", "31", false},
    {FailedStep::kDataCheck, false, "22", "32", false},
    {FailedStep::kExtraction, false, nullptr, "41", false},
};

// A step not in the table falls back to the archive-download row.
const FailureRow& RowOf(FailedStep step) {
    for (const FailureRow& row : kFailureRows) {
        if (row.step == step) return row;
    }
    return kFailureRows[0];
}

// Hosts 1 and 2 have their own codes; 0 and any other number share the third.
const char* HostCode(int host) {
    return host == 1 ? "13" : host == 2 ? "12" : "11";
}

// The terminal phases: the game started, a quit confirmed, or a quit finished.
bool IsEnd(Phase phase) {
    return phase == Phase::kGameStarted || phase == Phase::kQuit || phase == Phase::kQuitting;
}

// Carries one step: the state being changed, the effects in the order they are to run.
class Stepper {
public:
    Stepper(MachineState& s, std::vector<Effect>& fx, const HostUrls& hosts) : s_(s), fx_(fx), hosts_(hosts) {}

    void operator()(const InstallClicked& e);
    void operator()(const PauseClicked&);
    void operator()(const ContinueClicked& e);
    void operator()(const QuitAsked&);
    void operator()(const QuitConfirmed&);
    void operator()(const BoxAnswered& e);
    void operator()(const ProbeEnded& e);
    void operator()(const ListResult& e);
    void operator()(const ArchiveResult& e);
    void operator()(const PackagesResult& e);
    void operator()(const ExtractResult& e);
    void operator()(const FoundComplete& e);
    void operator()(const DownloadProgress& e);
    void operator()(const ExtractProgress& e);
    void operator()(const TimerDue& e);
    void operator()(const WaitEnded& e);
    void operator()(const GameStartChecked& e);
    void operator()(const GameLaunched& e);
    void operator()(const MaintenanceRequested&) {}  // taken by the modes' own steps
    void operator()(const Verified&) {}

private:
    // Every Record carries the version and the progress as they stand when it is pushed.
    StageSnapshot Snapshot() const {
        return {s_.version, s_.progress.downloadPercent, s_.progress.extractBar, s_.progress.averageSpeed};
    }
    void RecordStage(int stage, const std::string& error = "", const std::string& cdn = "", std::uint64_t wait = 0) {
        fx_.push_back(Record{stage, error, cdn, Snapshot(), wait});
    }
    void Box(BoxKind kind, const std::string& text, bool yesNo = false) {
        // Each box takes the next number. QuitAsked and the watchdog store nextBox + 1 before
        // calling Box so that they can match the answer.
        fx_.push_back(ShowBox{++s_.nextBox, kind, text, yesNo});
    }
    // A result counts only from the live start, not yet stopped, while in a fetching phase.
    // Results of earlier starts, and results arriving while paused or restart-pending, are
    // dropped.
    bool CurrentDownload(std::uint64_t tag) const {
        return s_.start && s_.start->id == tag && !s_.start->downloadsStopped &&
               (s_.phase == Phase::kDownloading || s_.phase == Phase::kFetchingList);
    }
    // downloadsStopped makes the StopDownloads effect go out at most once per start.
    void StopStart() {
        if (s_.start && !s_.start->downloadsStopped) {
            s_.start->downloadsStopped = true;
            fx_.push_back(StopDownloads{s_.start->id});
        }
    }
    // A restartTimer of zero means no restart is pending.
    void CancelRestart() {
        if (s_.restartTimer != 0) fx_.push_back(CancelTimer{s_.restartTimer});
        s_.restartTimer = 0;
    }
    bool StartInstall(bool resume, std::uint64_t freeGB);
    void ContinueStart();
    void StartDownloads();
    void GiveButtonBack();
    // A restart that cannot start for lack of room ends the run: the Install button is back.
    void RefusedRestart() {
        GiveButtonBack();
        s_.stoppedBy = BoxKind::kStartRefused;
    }
    void Fail(FailedStep step, const std::string& path, FailureCause cause, std::uint64_t freeGB,
              const std::string& diskText = "");
    // A cause no other host or download can mend: the run ends with `text`, nothing deleted.
    void EndRun(const std::string& text);
    void GiveUp(FailedStep step, FailureCause cause, std::uint64_t freeGB);
    void PauseForFailure();
    // The pause of the user, or of an extraction that found no room: Continue comes up.
    void PauseRun();
    void TryFinish();
    void WholeAmount(int index, double bytes);
    void RefreshPercent(const std::string& cdn);
    void DownloadMilestones(const std::string& cdn);
    std::optional<double> TransferSpeed(const DownloadProgress& e);

    MachineState& s_;
    std::vector<Effect>& fx_;
    const HostUrls& hosts_;
};

void Stepper::operator()(const InstallClicked& e) {
    if (!e.folderInUse.empty()) {
        // Another installer works on that folder: nothing starts and nothing is recorded.
        if (s_.phase != Phase::kIdle && (!s_.installButtonBack || IsEnd(s_.phase) || s_.phase == Phase::kFinishing))
            return;
        s_.lastMessage = e.folderInUse;
        // Only an idle click marks the run as stopped by the folder box; a running one keeps its
        // state.
        if (s_.phase == Phase::kIdle) s_.stoppedBy = BoxKind::kFolderInUse;
        Box(BoxKind::kFolderInUse, e.folderInUse);
        return;
    }
    if (s_.phase != Phase::kIdle) {
        // Only the disk-space watchdog gives the button back while a start runs: that start ends here.
        if (!s_.installButtonBack || IsEnd(s_.phase) || s_.phase == Phase::kFinishing) return;
        CancelRestart();
        StopStart();
        s_.start.reset();
        s_.phase = Phase::kIdle;
    }
    // From here a new run begins. The button is taken, the message, stop reason and streak are
    // cleared, and the high-water marks are read again before the first start.
    s_.installButtonBack = false;
    s_.installFolder = e.installTo;
    s_.lastMessage.clear();
    s_.stoppedBy.reset();
    s_.streak.Reset();
    s_.highWater = FetchHighWater();
    fx_.push_back(PrepareFolders{e.installTo, true});
    if (!StartInstall(false, e.freeGB)) s_.stoppedBy = BoxKind::kStartRefused;
    RecordStage(kStageInstall);  // a refused start is recorded too
}

// Below kMinimumFreeGB, the start is refused with a box and nothing else changes. Otherwise the
// bar is restored or reset and the folder path is normalised. Then the start either waits for the
// probe (probedHost < 0) or goes straight on to ContinueStart.
bool Stepper::StartInstall(bool resume, std::uint64_t freeGB) {
    if (freeGB < kMinimumFreeGB) {
        Box(BoxKind::kStartRefused, kStartRefusedText);
        return false;
    }
    if (resume) {
        // A resume shows the bar saved when the run paused.
        s_.progress.downloadBar = s_.progress.savedBar;
    } else {
        s_.progress.downloadBarLook = BarLook::kDownload;
    }
    // The separator is added here, and later effects append names straight onto the path, such as
    // "tmp_download/".
    s_.installFolder = WithSeparator(s_.installFolder);
    fx_.push_back(PrepareStart{s_.installFolder});
    if (s_.probedHost < 0) {
        s_.phase = Phase::kWaitingForProbe;
        return true;
    }
    ContinueStart();
    return true;
}

void Stepper::ContinueStart() {
    int host = s_.probedHost;
    // After a failure that moves the host, the host after the previous start's is used, on a ring
    // of three: host 2 wraps to 0. Otherwise the probe's host is used.
    if (s_.nextHostOnStart && s_.start) host = (s_.start->host + 1) % 3;
    s_.nextHostOnStart = false;
    StartRecord start;
    // One counter numbers starts, timers, waits and extractions, so no two of them share a tag.
    start.id = ++s_.nextTag;
    start.host = host;
    s_.start = start;
    // A file deleted after a failure counts from nothing again, before this start's first step.
    if (s_.packages) RefreshPercent(HostClass(HostUrl(hosts_, host)));
    if (s_.packages) {
        // The version and the list this process fetched serve every later start.
        StartDownloads();
        return;
    }
    s_.phase = Phase::kFetchingList;
    s_.start->listRunning = true;
    // The last field is true only for the first list fetch of the process.
    fx_.push_back(StartList{start.id, s_.version, !s_.listFetchedOnce});
    s_.listFetchedOnce = true;
}

void Stepper::StartDownloads() {
    s_.phase = Phase::kDownloading;
    s_.start->packagesRunning = true;
    s_.start->archiveRunning = true;
    fx_.push_back(StartPackages{s_.start->id, s_.start->host, s_.packages});
    // Decoding ahead is for the one extraction: never again once it runs or has run.
    const bool decode = !s_.extracted && s_.extractionTag == 0;
    fx_.push_back(StartArchive{s_.start->id, s_.start->host, s_.packages, decode});
}

// Ends the current start in the order timer, downloads, record, then returns to idle. Callers set
// stoppedBy and the message afterwards.
void Stepper::GiveButtonBack() {
    CancelRestart();
    StopStart();
    s_.start.reset();
    s_.nextHostOnStart = false;
    s_.installButtonBack = false;
    s_.phase = Phase::kIdle;
}

void Stepper::operator()(const PauseClicked&) {
    // The screen derived from the state is the guard: Pause acts only when that screen shows it
    // usable.
    if (ScreenOf(s_).pause.Usable()) PauseRun();
}

void Stepper::PauseRun() {
    CancelRestart();
    StopStart();
    s_.nextHostOnStart = false;  // a continue starts from the probe's host
    s_.installButtonBack = false;
    // The bar is saved so that StartInstall can restore it on a continue.
    s_.progress.savedBar = s_.progress.downloadBar;
    s_.phase = Phase::kPaused;
    RecordStage(kStagePause);
}

void Stepper::operator()(const ContinueClicked& e) {
    if (!ScreenOf(s_).continueButton.Usable()) return;
    // A refused continue stays paused, with Continue to try again once there is room; nothing
    // continued, so nothing is recorded.
    if (StartInstall(true, e.freeGB)) RecordStage(kStageContinue);
}

void Stepper::operator()(const QuitAsked&) {
    // Only one quit box shows at a time, and none after the run has ended. quitBox holds the
    // number the box is about to get.
    if (IsEnd(s_.phase) || s_.quitBox != 0) return;
    s_.quitBox = s_.nextBox + 1;
    Box(BoxKind::kQuitQuestion, QuitText(s_), true);
}

void Stepper::operator()(const BoxAnswered& e) {
    // Any answer to the watchdog box frees it to show again.
    if (e.box == s_.watchdogBox) s_.watchdogBox = 0;
    // Only the pending quit box acts; 0 means no quit box is pending.
    if (e.box != s_.quitBox || e.box == 0) return;
    s_.quitBox = 0;
    if (e.answer == Answer::kYes) (*this)(QuitConfirmed{});
}

void Stepper::operator()(const QuitConfirmed&) {
    if (IsEnd(s_.phase)) return;
    CancelRestart();
    StopStart();
    s_.phase = Phase::kQuitting;
    // The process does not end here: the wait tags the Quit record, and the matching WaitEnded
    // moves the phase to kQuit and ends the process.
    s_.finishWait = ++s_.nextTag;
    RecordStage(kStageQuit, "", "", s_.finishWait);
}

void Stepper::operator()(const ProbeEnded& e) {
    // Only the first probe result counts.
    if (s_.probedHost >= 0) return;
    s_.probedHost = e.host;
    if (s_.phase == Phase::kWaitingForProbe) ContinueStart();
}

void Stepper::operator()(const ListResult& e) {
    // listRunning is cleared for the matching start even when the result is otherwise dropped.
    if (s_.start && s_.start->id == e.tag) s_.start->listRunning = false;
    if (!CurrentDownload(e.tag) || s_.phase != Phase::kFetchingList) return;
    const ListDone& done = e.done;
    for (ErrorCode code : done.versionErrors) RecordStage(kStageError, ErrorCodeText(code));
    if (!done.version.empty()) s_.version = done.version;
    // No version, a failed list or a missing package set ends the run. The message names what was
    // missing: the version file, the package list or a usable package list.
    if (done.version.empty() || done.list != ListOutcome::kFetched || !done.packages) {
        std::string what = "the version file";
        if (!done.version.empty()) {
            // The checklist box appears only for an unusable list that came with a version.
            if (done.unusableSeen) Box(BoxKind::kChecklistError, kChecklistErrorText);
            RecordStage(kStageError, ErrorCodeText(ErrorCode::kNoPackageList));
            what = done.unusableSeen ? "a usable package list" : "the package list";
        }
        GiveButtonBack();
        s_.stoppedBy = BoxKind::kNoList;
        s_.lastMessage = NoListText(what, done.cause, {hosts_.primary, hosts_.secondary});
        Box(BoxKind::kNoList, s_.lastMessage);
        return;
    }
    s_.packages = done.packages;
    StartDownloads();
}

void Stepper::WholeAmount(int index, double bytes) {
    // Only raises the count: a smaller amount never lowers the bytes already counted.
    if (bytes > s_.progress.current[index]) s_.progress.current[index] = bytes;
}

void Stepper::operator()(const ArchiveResult& e) {
    if (s_.start && s_.start->id == e.tag) s_.start->archiveRunning = false;
    if (!CurrentDownload(e.tag)) return;
    const ArchiveDone& done = e.done;
    // The verified bytes are kept even for a stopped fetch, so the progress survives the restart.
    if (done.verified != 0) s_.progress.verified[0] = done.verified;
    if (done.fetch == FetchOutcome::kStopped) return;
    if (done.fetch == FetchOutcome::kFailed) {
        return Fail(FailedStep::kArchiveDownload, done.path, done.cause, e.freeGB, done.diskText);
    }
    if (!done.checked) return Fail(FailedStep::kArchiveCheck, done.path, FailureCause::kFileDamaged, e.freeGB);
    s_.archiveReady = true;
    s_.streak.Passed(FailedStep::kArchiveDownload);
    s_.streak.Passed(FailedStep::kArchiveCheck);
    // Checked whole: every byte of it counts, however few progress steps were seen.
    if (s_.packages) WholeAmount(0, s_.packages->archiveMiB * kMiB);
    RefreshPercent(HostClass(HostUrl(hosts_, s_.start->host)));
    s_.progress.extractBarLook = BarLook::kExtract;
    // While an extraction runs, or once one has run, a new download of the archive can only finish
    // the run; it is not extracted again.
    if (s_.extractionTag != 0 || s_.extracted) {
        TryFinish();
        return;
    }
    s_.archivePath = done.path;
    // The extraction has its own tag, so its results survive later starts; ExtractResult and
    // ExtractProgress match against that tag.
    s_.extractionTag = ++s_.nextTag;
    fx_.push_back(StartExtraction{s_.extractionTag, done.path, done.decoded});
}

void Stepper::operator()(const PackagesResult& e) {
    if (s_.start && s_.start->id == e.tag) s_.start->packagesRunning = false;
    if (!CurrentDownload(e.tag)) return;
    const PackagesDone& done = e.done;
    if (done.verifiedArt != 0) s_.progress.verified[1] = done.verifiedArt;
    if (done.verifiedData != 0) s_.progress.verified[2] = done.verifiedData;
    if (done.fetch == FetchOutcome::kStopped) return;
    if (done.fetch == FetchOutcome::kFailed)
        return Fail(FailedStep::kPackagesDownload, "", done.cause, e.freeGB, done.diskText);
    // Art is checked before data, so at most one of them is named as failed.
    if (done.failedCheck == FailedPackage::kArt)
        return Fail(FailedStep::kArtCheck, done.artPath, FailureCause::kFileDamaged, e.freeGB);
    if (done.failedCheck == FailedPackage::kData)
        return Fail(FailedStep::kDataCheck, done.dataPath, FailureCause::kFileDamaged, e.freeGB);
    s_.packagesReady = true;
    s_.streak.Passed(FailedStep::kPackagesDownload);
    s_.streak.Passed(FailedStep::kArtCheck);
    s_.streak.Passed(FailedStep::kDataCheck);
    if (s_.packages) {
        WholeAmount(1, ListedSize(s_.packages->packages, kArtName));
        WholeAmount(2, ListedSize(s_.packages->packages, kDataName));
    }
    RefreshPercent(HostClass(HostUrl(hosts_, s_.start->host)));
    TryFinish();
}

void Stepper::operator()(const ExtractResult& e) {
    // Only the running extraction's result counts. Clearing the tag lets a later archive start a
    // new extraction.
    if (e.tag != s_.extractionTag || e.tag == 0) return;
    s_.extractionTag = 0;
    if (IsEnd(s_.phase)) return;
    const ExtractDone& done = e.done;
    if (done.outcome == ExtractOutcome::kExtracted) {
        s_.written = done.written;
        s_.extracted = true;
        s_.archiveReady = true;
        s_.streak.Passed(FailedStep::kExtraction);
        // Extracted, the archive counts whole even when a later start had begun fetching it again.
        if (s_.packages) WholeAmount(0, s_.packages->archiveMiB * kMiB);
        if (s_.start) RefreshPercent(HostClass(HostUrl(hosts_, s_.start->host)));
        TryFinish();
        return;
    }
    s_.extracted = false;
    if (done.outcome == ExtractOutcome::kNoSpace) {
        // Unpacked it would not fit: fetching it again cannot help, more space can.
        Box(BoxKind::kStartRefused, kStartRefusedText);
        // Pausing applies only while a start is live or pending; idle, paused and finishing keep
        // their phase.
        switch (s_.phase) {
            case Phase::kWaitingForProbe:
            case Phase::kFetchingList:
            case Phase::kDownloading:
            case Phase::kRestartPending: PauseRun(); break;
            default: break;
        }
        return;
    }
    if (done.verdict != ExtractionVerdict::kFetchAgain) {
        // The disk or the folder refused an entry: the archive is good and stays for the next try.
        RecordStage(kStageError, ErrorCodeText(ErrorCode::kExtractionFailed));
        std::string text = done.failureText;
        if (done.verdict == ExtractionVerdict::kOutOfSpace) {
            // The space hint goes on its own CRLF line after the failure text, or stands alone
            // when there is no text.
            if (!text.empty()) text += "\r\n";
            text +=
                "There is not enough storage space for the game on this disk. Free some space, then click Install to try again.";
        }
        EndRun(text);
        return;
    }
    // Only a kFetchAgain verdict deletes the archive and restarts through the failure path.
    Fail(FailedStep::kExtraction, s_.archivePath, FailureCause::kArchiveDamaged, e.freeGB);
}

void Stepper::EndRun(const std::string& text) {
    // The streak is cleared, so the next Install counts failures from nothing.
    s_.streak.Reset();
    GiveButtonBack();
    s_.stoppedBy = BoxKind::kRunEnded;
    s_.lastMessage = text;
    Box(BoxKind::kRunEnded, text);
}

void Stepper::operator()(const FoundComplete& e) {
    // Kinds 1 to 3 index the archive, art and data; other kinds are ignored.
    if (!CurrentDownload(e.tag) || e.kind < 1 || e.kind > 3) return;
    s_.progress.verified[e.kind - 1] = e.bytes;
    RefreshPercent(HostClass(HostUrl(hosts_, s_.start->host)));
}

void Stepper::PauseForFailure() {
    // Unlike PauseRun, this keeps the phase; Fail sets kRestartPending right after.
    StopStart();
    s_.progress.savedBar = s_.progress.downloadBar;
    RecordStage(kStagePause);
}

void Stepper::Fail(FailedStep step, const std::string& path, FailureCause cause, std::uint64_t freeGB,
                   const std::string& diskText) {
    const FailureRow& row = RowOf(step);
    // Without a start, host 0's code is recorded.
    const int host = s_.start ? s_.start->host : 0;
    if (row.hostFirst) RecordStage(kStageError, HostCode(host));
    if (row.before) RecordStage(kStageError, row.before);
    // A download failure keeps the partial file for a resume. A failed check or extraction deletes
    // the file and zeroes its counts.
    switch (step) {
        case FailedStep::kArchiveDownload: s_.archiveReady = false; break;
        case FailedStep::kPackagesDownload: s_.packagesReady = false; break;
        case FailedStep::kArchiveCheck:
        case FailedStep::kExtraction:
            fx_.push_back(DeleteFile{path});
            s_.progress.verified[0] = 0;
            s_.progress.current[0] = 0;  // fetched again from its first byte
            s_.archiveReady = false;
            break;
        case FailedStep::kArtCheck:
        case FailedStep::kDataCheck:
            fx_.push_back(DeleteFile{path});
            s_.progress.verified[step == FailedStep::kArtCheck ? 1 : 2] = 0;
            s_.progress.current[step == FailedStep::kArtCheck ? 1 : 2] = 0;
            s_.packagesReady = false;
            break;
    }
    if (IsDiskCause(cause)) {
        // Another host writes to the same disk: the run ends here.
        if (row.after) RecordStage(kStageError, row.after);
        EndRun(diskText.empty() ? std::string(FailedStepText(step)) + " stopped: " + FailureCauseText(cause) + "."
                                : diskText);
        return;
    }
    // This is the same test as CurrentDownload, without the tag.
    const bool running = s_.start && !s_.start->downloadsStopped &&
                         (s_.phase == Phase::kDownloading || s_.phase == Phase::kFetchingList);
    if (!running) {
        // An extraction that failed while paused: the file is gone, a continue fetches it again.
        if (row.after) RecordStage(kStageError, row.after);
        return;
    }
    PauseForFailure();
    // The streak decides from the step and the host: give up, restart now (zero delay), or restart
    // after a timer.
    FailureStreak::Decision decision = s_.streak.Fail(step, host);
    if (decision.giveUp) {
        if (row.after) RecordStage(kStageError, row.after);
        GiveUp(step, cause, freeGB);
        return;
    }
    // A download failure moves on along the ring; a check or an extraction that fails again
    // gives the next host its turn too.
    s_.nextHostOnStart = row.moveHost || decision.inARow > 1;
    // RunStateOf shows this phase as failed when the host moves and as paused when it stays.
    s_.phase = Phase::kRestartPending;
    if (decision.delay.count() == 0) {
        if (!StartInstall(false, freeGB)) RefusedRestart();
    } else {
        s_.restartTimer = ++s_.nextTag;
        fx_.push_back(StartTimer{s_.restartTimer, decision.delay});
    }
    // The after code is pushed behind the restart's own effects.
    if (row.after) RecordStage(kStageError, row.after);
}

void Stepper::GiveUp(FailedStep step, FailureCause cause, std::uint64_t freeGB) {
    // A download without a known reason or a failed extraction may have run out of space.
    if ((cause == FailureCause::kDownloadFailed || cause == FailureCause::kArchiveDamaged) && freeGB == 0) {
        cause = FailureCause::kDiskFull;
    }
    s_.streak.Reset();
    GiveButtonBack();
    s_.stoppedBy = BoxKind::kGaveUp;
    s_.lastMessage = GiveUpText(step, cause, {hosts_.primary, hosts_.cdn, hosts_.secondary});
    Box(BoxKind::kGaveUp, s_.lastMessage);
}

void Stepper::operator()(const TimerDue& e) {
    // Only the pending restart timer, still in kRestartPending, starts the restart; a timer
    // cancelled by a pause or a quit no longer matches.
    if (e.timer != s_.restartTimer || e.timer == 0 || s_.phase != Phase::kRestartPending) return;
    s_.restartTimer = 0;
    if (!StartInstall(false, e.freeGB)) RefusedRestart();
}

void Stepper::TryFinish() {
    // The bar reaches 100 as soon as both downloads are ready, even while the extraction runs; the
    // finish starts only when all three are done.
    if (s_.phase != Phase::kDownloading && s_.phase != Phase::kPaused) return;
    const bool allDone = s_.archiveReady && s_.extracted && s_.packagesReady;
    if (allDone) {
        s_.phase = Phase::kFinishing;
        s_.installButtonBack = false;
        RecordStage(kStageCheckStatus);
    }
    if (s_.archiveReady && s_.packagesReady) {
        s_.progress.downloadBar = 100;
        ++s_.progress.downloadBarSets;
    }
    if (!allDone) return;
    CancelRestart();
    StopStart();
    // Nothing of the finish is written before the game is known to start here.
    s_.finishingPlay = false;
    // The tag lets only this CheckGameStart's answer proceed.
    s_.finishWait = ++s_.nextTag;
    fx_.push_back(CheckGameStart{s_.finishWait});
}

void Stepper::operator()(const GameStartChecked& e) {
    if (e.wait != s_.finishWait || e.wait == 0 || s_.phase != Phase::kFinishing) return;
    s_.finishWait = 0;
    if (!e.problem.empty()) {
        // Nothing points at a game that cannot run; the Install button is back for after the fix.
        EndRun(e.problem);
        return;
    }
    // After a good check, the steps run in order: delete the archive, write the manifest, record
    // the finish, then create the shortcut under a new wait.
    fx_.push_back(DeleteFile{s_.installFolder + "tmp_download/" + kArchiveName});
    fx_.push_back(WriteManifest{});
    RecordStage(kStageFinish);
    s_.finishWait = ++s_.nextTag;
    fx_.push_back(CreateShortcut{s_.finishWait});
}

void Stepper::operator()(const GameLaunched& e) {
    // Only an expected launch in kFinishing counts. A launch error ends the run with its text; a
    // successful launch ends the process with 0.
    if (!s_.launching || s_.phase != Phase::kFinishing) return;
    s_.launching = false;
    s_.finishingPlay = false;
    if (!e.error.empty()) {
        EndRun(e.error);
        return;
    }
    s_.phase = Phase::kGameStarted;
    fx_.push_back(EndProcess{0});
}

void Stepper::operator()(const WaitEnded& e) {
    // In kFinishing, finishWait chains the waits: the shortcut's end leads to the Play record
    // under a new tag, and that record's end sends LaunchGame. In kQuitting, the wait is the Quit
    // record's.
    if (e.wait != s_.finishWait || e.wait == 0) return;
    if (s_.phase == Phase::kQuitting) {
        s_.finishWait = 0;
        s_.phase = Phase::kQuit;
        fx_.push_back(EndProcess{0});
        return;
    }
    if (s_.phase != Phase::kFinishing) return;
    if (s_.finishingPlay) {
        s_.finishWait = 0;
        s_.launching = true;
        fx_.push_back(LaunchGame{});
        return;
    }
    // The desktop entry is made: the Play report goes out and is waited for, then the game starts.
    s_.finishingPlay = true;
    s_.finishWait = ++s_.nextTag;
    RecordStage(kStagePlay, "", "", s_.finishWait);
}

void Stepper::RefreshPercent(const std::string& cdn) {
    ProgressValues& p = s_.progress;
    for (int i = 0; i < 3; ++i) {
        // A file found valid but not yet seen moving counts with its verified size.
        if (p.verified[i] != 0 && p.current[i] == 0) p.current[i] = p.verified[i];
    }
    p.doneMiB = (p.current[0] + p.current[1] + p.current[2]) / kMiB;
    const double total = s_.packages ? s_.packages->totalMiB : 0;
    // For example, 300 of 600 MiB gives 50%, and 594 of 600 gives 99%, which shows as 100.
    int percent = total > 0 ? static_cast<int>(p.doneMiB / total * 100) : 0;
    if (percent >= 99) percent = 100;
    if (percent > 100) percent = 100;
    p.statusText = percent >= 100 ? "Downloaded" : "Downloading...";
    p.downloadPercent = percent;
    // Once a pause has saved a bar, the bar never shows less than that: savedBar stands until the
    // percent passes it.
    if (p.savedBar != 0) p.downloadBar = p.savedBar;
    if (p.savedBar < percent) p.downloadBar = percent;
    DownloadMilestones(cdn);
}

void Stepper::DownloadMilestones(const std::string& cdn) {
    ProgressValues& p = s_.progress;
    for (int i = 0; i < 6; ++i) {
        const int threshold = kDownloadThresholds[i];
        // Each threshold records once. 100 needs exactly 100, and reaching it also hides the
        // remaining time.
        const bool reached = threshold == 100 ? p.downloadPercent == 100 : p.downloadPercent >= threshold;
        if (!reached) continue;
        if (threshold == 100) p.remainingShown = false;
        if (!p.downloadMilestones[i]) {
            p.downloadMilestones[i] = true;
            RecordStage(kStageDownloaded, "", cdn);
        }
    }
}

std::optional<double> Stepper::TransferSpeed(const DownloadProgress& e) {
    ProgressValues& p = s_.progress;
    // The bytes gained across the three transfers of one start are summed and fed to the rate
    // meter.
    if (p.rateTag != e.tag) {
        // A new start: its transfers count from where they resume.
        p.rateTag = e.tag;
        p.received = 0;
        p.rate.Reset();
        for (double& bytes : p.transferBytes) bytes = -1;
    }
    // A transfer's first report is where it starts; one that starts again lower begins anew.
    double& last = p.transferBytes[e.kind - 1];
    // For example, reports of 1000 and then 1500 bytes add 500; a later report of 200 adds nothing
    // and becomes the new base.
    if (last >= 0 && e.bytes > last) p.received += e.bytes - last;
    last = e.bytes;
    const platform::RateMeter::Clock::time_point at{std::chrono::milliseconds(e.atMs)};
    p.rate.Add(at, p.received);
    if (!p.rate.Measured()) return std::nullopt;
    return p.rate.PerSecond(at) / 1000;  // the engine's unit: bytes per millisecond
}

void Stepper::operator()(const DownloadProgress& e) {
    if (!CurrentDownload(e.tag)) return;
    ProgressValues& p = s_.progress;
    if (e.kind < 1 || e.kind > 3) return;  // the package list's own progress changes nothing
    const std::string cdn = HostClass(e.url);
    for (int i = 0; i < 3; ++i) {
        if (p.verified[i] != 0 && p.current[i] == 0) p.current[i] = p.verified[i];
    }
    // What is extracted or checked stays counted whole while a later start fetches it again.
    const bool whole = e.kind == 1 ? s_.extracted : s_.packagesReady;
    // A report of 0 bytes never clears a count.
    if (e.bytes != 0 && !whole) p.current[e.kind - 1] = e.bytes;
    // Bytes of a file fetched again are no progress until they pass where that file once stood.
    if (e.received && s_.highWater.Advance(e.kind, static_cast<std::int64_t>(e.bytes))) {
        s_.streak.Progress(e.kind == 1 ? FailedStep::kArchiveDownload : FailedStep::kPackagesDownload);
    }

    p.currentSpeed = e.speed;
    const double previousWhole = static_cast<double>(static_cast<std::uint32_t>(p.averageSpeed));
    // The mean of the previous speed and the previous average cut to a whole number: a last speed
    // of 120.0 and an average of 99.7 give (120 + 99) / 2 = 109.5.
    p.averageSpeed = (p.lastSpeed + previousWhole) * 0.5;
    // Until half a second of transfers is measured (a quick install may never get there), the
    // engine's own speed of this step stands in.
    const double shown = TransferSpeed(e).value_or(e.speed);
    if (shown != 0) {
        p.speedText = SpeedText(shown);
        p.zeroSpeedCount = 0;
    } else if (p.zeroSpeedCount < 2) {
        ++p.zeroSpeedCount;  // a short pause keeps the last speed on screen
    } else {
        p.zeroSpeedCount = 0;
        p.speedText = "Download: 0.00 KB/S";
    }
    p.lastSpeed = p.currentSpeed;
    RefreshPercent(cdn);

    const double total = s_.packages ? s_.packages->totalMiB : 0;
    const auto w = static_cast<std::uint32_t>(p.averageSpeed);
    // MiB left × 1024 / average speed, with the speed in bytes per millisecond. For example, 100
    // MiB left at 512 gives 200 s, shown as 3 min 20 s.
    const double remaining = w != 0 ? (total - p.doneMiB) * 1024 / w : 0;
    // There is no estimate without a speed, or beyond 31 minutes (the negation also drops NaN). A
    // whole-minute estimate leaves the previous text in place.
    if (w == 0 || !(remaining < 31 * 60)) {
        p.remainingText.clear();
    } else {
        const auto whole = static_cast<std::uint32_t>(remaining < 0 ? 0 : remaining);
        const int minutes = static_cast<int>(whole / 60), seconds = static_cast<int>(whole % 60);
        if (minutes > 30) {
            p.remainingText.clear();
        } else if (seconds != 0) {
            p.remainingText = RemainingText(minutes, seconds);
        }
    }

    // The watchdog: one box at a time; the downloads go on, the Install button comes back.
    if (total > 0 && p.doneMiB > 0 && (total - p.doneMiB) / 1024 > static_cast<double>(e.freeGB)) {
        if (s_.watchdogBox == 0) {
            s_.watchdogBox = s_.nextBox + 1;
            Box(BoxKind::kWatchdog, kWatchdogText);
        }
        // The button comes back only while no part is ready yet.
        if (!s_.archiveReady && !s_.extracted && !s_.packagesReady) s_.installButtonBack = true;
    }
}

void Stepper::operator()(const ExtractProgress& e) {
    if (e.tag != s_.extractionTag || e.tag == 0 || IsEnd(s_.phase)) return;
    ProgressValues& p = s_.progress;
    // Sizes are cut to whole MiB first, so a total under 1 MiB leaves the bar as it was; 300 of
    // 600 MiB gives 50.
    const float totalMiB = static_cast<float>(e.total >> 20);
    const float doneMiB = static_cast<float>(e.completed >> 20);
    if (totalMiB > 0) {
        const float percent = doneMiB / totalMiB * 100.0f;
        if (percent >= 0 && percent <= 100) p.extractBar = static_cast<int>(percent);
    }
    for (int i = 0; i < 3; ++i) {
        const int threshold = kExtractThresholds[i];
        const bool reached = threshold == 100 ? p.extractBar == 100 : p.extractBar >= threshold;
        if (reached && !p.extractMilestones[i]) {
            p.extractMilestones[i] = true;
            RecordStage(kStageDecompress);
        }
    }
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
        case Phase::kGameStarted: return "game started";
        case Phase::kQuitting: return "quitting";
        case Phase::kQuit: return "quit";
    }
    return "";
}

MachineState InitialState(std::chrono::milliseconds firstPace, std::chrono::milliseconds paceCap) {
    // Only the streak's pacing, its first delay and its cap, differs from a default state.
    MachineState state;
    state.streak = FailureStreak(firstPace, paceCap);
    return state;
}

StepResult Step(MachineState state, const Event& event, const HostUrls& hosts) {
    StepResult result;
    // The state is taken by value and returned changed. Any non-install mode, or a
    // MaintenanceRequested event, goes to RepairStep.
    result.state = std::move(state);
    if (result.state.mode != Mode::kInstall || std::holds_alternative<MaintenanceRequested>(event)) {
        RepairStep(result.state, event, result.effects, hosts);
        return result;
    }
    Stepper stepper(result.state, result.effects, hosts);
    std::visit(stepper, event);
    return result;
}

RunState RunStateOf(const MachineState& state) {
    switch (state.phase) {
        case Phase::kIdle: return kRunIdle;
        case Phase::kWaitingForProbe:
        case Phase::kFetchingList:
        case Phase::kDownloading: return kRunRunning;
        case Phase::kPaused: return kRunPaused;
        // A pending restart reads as failed when it moves to the next host, and as paused
        // otherwise.
        case Phase::kRestartPending: return state.nextHostOnStart ? kRunFailed : kRunPaused;
        case Phase::kFinishing:
        case Phase::kGameStarted: return kRunAllChecked;
        case Phase::kQuitting:
        case Phase::kQuit: return kRunIdle;
    }
    return kRunIdle;
}

std::string QuitText(const MachineState& state) {
    const RunState run = RunStateOf(state);
    // For example, a run at 42% asks "You have downloaded 42%..."; states ranked kRunFailed or
    // above get the almost-complete wording.
    if (run == kRunRunning || run == kRunPaused) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "You have downloaded %d%%. You are almost there! Are you sure you want to quit?",
                      state.progress.downloadPercent);
        return text;
    }
    if (run >= kRunFailed) return "The installation is almost complete. Are you sure you want to quit?";
    return "Are you sure you want to quit?";
}

bool Ended(const MachineState& state) {
    if (state.mode != Mode::kInstall) return RepairEnded(state);
    // Install mode ends at kGameStarted or kQuit; kQuitting is not yet an end here, unlike in
    // IsEnd.
    return state.phase == Phase::kGameStarted || state.phase == Phase::kQuit;
}

const std::string& HostUrl(const HostUrls& hosts, int host) {
    // 1 is the CDN, 2 the secondary, and 0 or any other number the primary, which gives
    // ContinueStart's ring the order primary, CDN, secondary.
    return host == 1 ? hosts.cdn : host == 2 ? hosts.secondary : hosts.primary;
}

}  // namespace workflow::machine
