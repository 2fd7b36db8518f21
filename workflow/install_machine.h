#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/rate_meter.h"
#include "workflow/failure_streak.h"
#include "workflow/hosts.h"
#include "workflow/job_results.h"
#include "workflow/package_fetch.h"
#include "workflow/repair_mode.h"

// The install workflow as one value and one pure function: Step(state, event) gives the next
// state and the effects to carry out. Nothing here touches a file, a thread or a window; the
// executor that owns the threads turns every effect's end into an event.
namespace workflow::machine {

enum class Phase {
    kIdle,             // nothing started, or the Install button was given back
    kWaitingForProbe,  // a start waits for the host probe's choice
    kFetchingList,     // the version and the package list are being fetched
    kDownloading,      // the archive and the data packages are fetched, checked and extracted
    kPaused,           // paused by the user
    kRestartPending,   // a failed start waits for its paced restart
    kFinishing,        // everything checked: finishing waits for the trust mark and the Play report
    kGameStarted,      // the end: the game runs
    kQuitting,         // the quit was confirmed: its report goes out
    kQuit,             // the end: the user quit
};
const char* PhaseName(Phase phase);

// Run states derived from the phase, for the quit question and the records. 3 is never used.
enum RunState : int { kRunIdle = 0, kRunRunning = 1, kRunPaused = 2, kRunFailed = 4, kRunAllChecked = 5 };

// kRunEnded: the disk refused a file or the game cannot start; kFolderInUse: another installer
// holds the folder.
enum class BoxKind {
    kStartRefused,
    kChecklistError,
    kWatchdog,
    kGaveUp,
    kNoList,
    kQuitQuestion,
    kRunEnded,
    kFolderInUse
};
enum class Answer { kOk, kYes, kNo };

// One start: its tag (results of any other tag are stale), its host and what of it still runs.
struct StartRecord {
    std::uint64_t id = 0;
    int host = 0;  // 0 primary, 1 CDN, 2 secondary
    bool listRunning = false;
    bool archiveRunning = false;
    bool packagesRunning = false;
    bool downloadsStopped = false;
};

// Which picture a progress bar is drawn with; none until the workflow gives it one.
enum class BarLook { kNone, kDownload, kExtract };

// The display's values: kept for the whole process, whatever restarts happen.
struct ProgressValues {
    double verified[3] = {};  // archive, art, data: bytes found complete on disk
    double current[3] = {};   // the latest byte count of each
    double doneMiB = 0;
    int downloadPercent = 0;
    double currentSpeed = 0, lastSpeed = 0, averageSpeed = 0;
    int zeroSpeedCount = 0;
    std::string statusText, speedText, remainingText;
    bool remainingShown = true;
    int downloadBar = 0, savedBar = 0, extractBar = 0;
    BarLook downloadBarLook = BarLook::kNone, extractBarLook = BarLook::kNone;
    int downloadBarSets = 0;  // the checks' end sets the bar to 100 again each time it is reached
    bool downloadMilestones[6] = {};
    bool extractMilestones[3] = {};
    // The speed shown: every running transfer of the current start together, over the last
    // seconds. Each transfer's last byte count (-1 before its first report) and their sum.
    std::uint64_t rateTag = 0;
    double transferBytes[3] = {-1, -1, -1};
    double received = 0;
    platform::RateMeter rate;
};

struct MachineState {
    Mode mode = Mode::kInstall;  // a verify or a repair runs its own phases (repair_mode.h)
    RepairRecord repair;
    Phase phase = Phase::kIdle;
    std::optional<StartRecord> start;  // the current start
    std::uint64_t nextTag = 0;

    std::string installFolder;       // ends with '/' once a start has passed its folder step
    int probedHost = -1;             // the probe's choice, -1 until it ends
    bool nextHostOnStart = false;    // the next start moves along the ring
    bool installButtonBack = false;  // the watchdog gave the button back while downloads run

    std::string version;
    std::shared_ptr<const PackageSet> packages;  // fetched once per process
    bool listFetchedOnce = false;                // the first start deletes a list left by another version

    bool archiveReady = false, extracted = false, packagesReady = false;
    std::uint64_t extractionTag = 0;  // the running extraction, 0 for none
    std::string archivePath;
    std::vector<extract::WrittenEntry> written;

    FailureStreak streak{std::chrono::milliseconds(1000), std::chrono::milliseconds(8000)};
    std::uint64_t restartTimer = 0;
    std::uint64_t nextBox = 0;
    std::uint64_t watchdogBox = 0;  // the open watchdog box, 0 for none
    std::uint64_t quitBox = 0;      // the open quit question, 0 for none
    std::uint64_t finishWait = 0;   // the start check, the trust mark, the Play or the Quit report being waited for
    bool finishingPlay = false;     // finishing waits for the Play report
    bool launching = false;         // the game's launch has been asked for, its result not yet in
    // The furthest byte of each file in this run: a file fetched again is no progress until it
    // passes that. Kept over restarts; an Install click starts afresh.
    FetchHighWater highWater;

    ProgressValues progress;
    std::string lastMessage;  // the last failure message shown
    // Why the Install button came back, when a start ended without the game: kNoList, kGaveUp,
    // kStartRefused, kRunEnded or kFolderInUse.
    std::optional<BoxKind> stoppedBy;
};

// --- events -----------------------------------------------------------------------------------
// `freeGB` of the events that need it is measured by the executor when it makes the event.
// `folderInUse`: the message when another installer holds the folder (the click starts nothing).
struct InstallClicked {
    std::string installTo;
    std::uint64_t freeGB = 0;
    std::string folderInUse{};
};
struct PauseClicked {};
struct ContinueClicked {
    std::uint64_t freeGB = 0;
};
struct QuitAsked {};      // the cross without a tray, or the tray's right click
struct QuitConfirmed {};  // a view that asked the quit question itself got Yes
struct BoxAnswered {
    std::uint64_t box = 0;
    Answer answer = Answer::kOk;
};
struct ProbeEnded {
    int host = 0;
};
struct ListResult {
    std::uint64_t tag = 0;
    ListDone done;
};
struct ArchiveResult {
    std::uint64_t tag = 0;
    ArchiveDone done;
    std::uint64_t freeGB = 0;
};
struct PackagesResult {
    std::uint64_t tag = 0;
    PackagesDone done;
    std::uint64_t freeGB = 0;
};
struct ExtractResult {
    std::uint64_t tag = 0;
    ExtractDone done;
    std::uint64_t freeGB = 0;
};
// A package found complete on disk before its download starts (kind 1 archive, 2 art, 3 data).
struct FoundComplete {
    std::uint64_t tag = 0;
    int kind = 0;
    double bytes = 0;
};
struct DownloadProgress {
    std::uint64_t tag = 0;
    int kind = 0;
    std::string url;
    double bytes = 0;
    double speed = 0;
    bool received = false;
    std::uint64_t freeGB = 0;
    std::int64_t atMs = 0;  // when the step was taken: monotonic milliseconds
};
struct ExtractProgress {
    std::uint64_t tag = 0;
    std::uint64_t total = 0, completed = 0;
};
struct TimerDue {
    std::uint64_t timer = 0;
    std::uint64_t freeGB = 0;
};
struct WaitEnded {
    std::uint64_t wait = 0;
};  // the trust mark, the Play or the Quit report
// The answer of CheckGameStart: "" when play.exe can start, else why not.
struct GameStartChecked {
    std::uint64_t wait = 0;
    std::string problem;
};
// The answer of LaunchGame: "" when the game started, else why not.
struct GameLaunched {
    std::string error;
};

using Event =
    std::variant<InstallClicked, PauseClicked, ContinueClicked, QuitAsked, QuitConfirmed, BoxAnswered, ProbeEnded,
                 ListResult, ArchiveResult, PackagesResult, ExtractResult, FoundComplete, DownloadProgress,
                 ExtractProgress, TimerDue, WaitEnded, GameStartChecked, GameLaunched, MaintenanceRequested, Verified>;

// --- effects ----------------------------------------------------------------------------------
// The values a record takes now; the executor adds the time since the start.
struct StageSnapshot {
    std::string version;
    int downloadPercent = 0;
    int extractPercent = 0;
    double averageSpeed = 0;
};
// Makes the install folder, the status folder and (on Install) the status file's template.
struct PrepareFolders {
    std::string installTo;
    bool statusTemplate = false;
};
struct PrepareStart {
    std::string installFolder;
};  // the channel file, before the Install report
struct Record {
    int stage = 0;
    std::string errorCode, cdn;
    StageSnapshot values;
    std::uint64_t waitId = 0;  // non-zero: the report is waited for (bounded), then WaitEnded
};
struct StartList {
    std::uint64_t tag = 0;
    std::string version;
    bool dropOldList = false;
};
struct StartArchive {
    std::uint64_t tag = 0;
    int host = 0;
    std::shared_ptr<const PackageSet> packages;
    bool decodeAhead = true;
};
struct StartPackages {
    std::uint64_t tag = 0;
    int host = 0;
    std::shared_ptr<const PackageSet> packages;
};
// The archive's decoder (when it decoded during the download) comes with the archive's result.
struct StartExtraction {
    std::uint64_t tag = 0;
    std::string archivePath;
    std::shared_ptr<extract::DecodeAhead> decoded;
};
struct StopDownloads {
    std::uint64_t tag = 0;
};  // that start's downloads only
struct StartTimer {
    std::uint64_t timer = 0;
    std::chrono::milliseconds delay{0};
};
struct CancelTimer {
    std::uint64_t timer = 0;
};
struct DeleteFile {
    std::string path;
};
struct ShowBox {
    std::uint64_t box = 0;
    BoxKind kind = BoxKind::kStartRefused;
    std::string text;
    bool yesNo = false;
};
struct WriteManifest {};  // what the extraction made, the list's packages, the version
struct CreateShortcut {
    std::uint64_t wait = 0;
};  // the desktop entry and its trust mark, then WaitEnded
// Whether play.exe can start here, before anything of the finish is written; then GameStartChecked.
struct CheckGameStart {
    std::uint64_t wait = 0;
};
struct LaunchGame {};  // then GameLaunched
struct EndProcess {
    int code = 0;
};

using Effect = std::variant<PrepareFolders, PrepareStart, Record, StartList, StartArchive, StartPackages,
                            StartExtraction, StopDownloads, StartTimer, CancelTimer, DeleteFile, ShowBox, WriteManifest,
                            CheckGameStart, CreateShortcut, LaunchGame, EndProcess, StartProbe, StartVerify, RecordInit,
                            StartRepairArchive, StartRepairExtraction, RepairSay>;

struct StepResult {
    MachineState state;
    std::vector<Effect> effects;
};

// The workflow's whole behaviour: pure, no clock, no randomness. `hosts` only names the hosts
// for the error codes and the progress records' host class.
StepResult Step(MachineState state, const Event& event, const HostUrls& hosts);

MachineState InitialState(std::chrono::milliseconds firstPace = std::chrono::milliseconds(1000),
                          std::chrono::milliseconds paceCap = std::chrono::milliseconds(8000));

RunState RunStateOf(const MachineState& state);
std::string QuitText(const MachineState& state);
// True once nothing more can happen: the game runs or the user quit (a verify or a repair ended).
bool Ended(const MachineState& state);
// The base URL of host 0, 1 or 2.
const std::string& HostUrl(const HostUrls& hosts, int host);

}  // namespace workflow::machine
