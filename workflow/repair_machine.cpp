/*
 * Steps a verify or a repair through its phases, one event per call, by changing MachineState and
 * appending effects for the executor to run. RepairStep builds a RepairStepper for each event and
 * visits it. Each handler acts only when the phase and the job tag match, so results of stale or
 * stopped jobs fall through. A repair goes from verify to probe, list, packages, archive,
 * extraction and a second check, then waits for the last report. A failed download moves along the
 * host ring, paced by the machine's failure streak. SetRepairStage and RepairEnded read the
 * resulting state for the screen and the caller.
 */
#include "workflow/repair_machine.h"

#include "status/status_file.h"
#include "workflow/error_code.h"
#include "workflow/package_fetch.h"
#include "workflow/progress_display.h"
#include "workflow/workflow_screen.h"

namespace workflow::machine {
namespace {

// Bytes per MiB: RefreshPercent divides byte counts by it to fill doneMiB.
constexpr double kMiB = 1048576.0;
// Download percentages at which a kStageDownloaded stage is recorded, each once, as its milestone
// flag records.
constexpr int kDownloadThresholds[6] = {1, 5, 10, 30, 70, 100};
// Extraction percentages at which a kStageDecompress stage is recorded, each once.
constexpr int kExtractThresholds[3] = {5, 30, 100};
// A probe that has not chosen by then: no download host answered.
constexpr std::chrono::milliseconds kProbeLimit{15000};

// The error code recorded for a failure on host index `host`: hosts 1 and 2 have their own, and
// every other index, 0 included, shares the last.
const char* HostCode(int host) {
    return host == 1 ? "13" : host == 2 ? "12" : "11";
}

// Carries one step of a verify or a repair.
class RepairStepper {
public:
    // Holds references only: the stepper lives for one event and writes straight into the
    // machine's state and effect list.
    RepairStepper(MachineState& s, std::vector<Effect>& fx, const HostUrls& hosts)
        : s_(s), r_(s.repair), fx_(fx), hosts_(hosts) {}

    void operator()(const MaintenanceRequested& e);
    void operator()(const Verified& e);
    void operator()(const ProbeEnded& e);
    void operator()(const ListResult& e);
    void operator()(const PackagesResult& e);
    void operator()(const ArchiveResult& e);
    void operator()(const ExtractResult& e);
    void operator()(const DownloadProgress& e);
    void operator()(const ExtractProgress& e);
    void operator()(const TimerDue& e);
    void operator()(const WaitEnded& e);
    // Clicks, boxes and the install's finishing events mean nothing to a verify or a repair.
    template <typename E>
    void operator()(const E&) {}

private:
    // A zero tag never matches, so once End clears job, every late result or wait of the run is
    // ignored.
    bool Waiting(RepairPhase phase, std::uint64_t tag) const { return r_.phase == phase && r_.job == tag && tag != 0; }
    StageSnapshot Snapshot() const {
        return {s_.version, s_.progress.downloadPercent, s_.progress.extractBar, s_.progress.averageSpeed};
    }
    // The Record effect carries the version, percents and speed as they stand when the stage is
    // recorded.
    void RecordStage(int stage, const std::string& error = "", const std::string& cdn = "", std::uint64_t wait = 0) {
        fx_.push_back(Record{stage, error, cdn, Snapshot(), wait});
    }
    void Say(RepairNote note, const std::string& text = "") { fx_.push_back(RepairSay{note, text}); }
    // Clearing job and the start record makes every further result and download progress of this
    // run fall through.
    void End(int code) {
        r_.phase = RepairPhase::kDone;
        r_.job = 0;
        r_.exitCode = code;
        s_.start.reset();
    }
    // A failure no other host can mend: its error is recorded and the repair stops with `why`.
    void Failed(const std::string& why, const std::string& code) {
        StopCurrent();
        RecordStage(kStageError, code);
        Say(RepairNote::kLine, why + " The repair stopped.");
        End(kRepairFailed);
    }
    // StopDownloads goes out at most once per start record; the downloadsStopped flag also makes
    // DownloadProgress drop whatever arrives after.
    void StopCurrent() {
        if (s_.start && !s_.start->downloadsStopped) {
            s_.start->downloadsStopped = true;
            fx_.push_back(StopDownloads{s_.start->id});
        }
    }
    // A new tag for the next job; downloads run under a start record of that tag, so stale
    // results and progress are told apart as an install's are.
    std::uint64_t NewJob(RepairPhase phase, bool download) {
        r_.phase = phase;
        // Pre-increment keeps every tag above zero, which Waiting relies on.
        r_.job = ++s_.nextTag;
        if (download) {
            // A fresh start record replaces the previous one, so progress tagged with an earlier
            // job fails the id check.
            StartRecord start;
            start.id = r_.job;
            start.host = r_.host;
            s_.start = start;
        }
        return r_.job;
    }
    void AfterList();
    void StartPackages();
    void StartArchive();
    void StartCheck() { fx_.push_back(StartVerify{NewJob(RepairPhase::kChecking, false)}); }
    void NextAfterPackages() {
        if (!r_.entries.empty()) return StartArchive();
        StartCheck();
    }
    // A download failed on the current host: its error is recorded (then `also`) and, paced as
    // an install's restarts, the next host of the ring takes it; once every host has failed the
    // step twice with no progress between, the repair stops with the give-up's message.
    void MoveAlongTheRing(FailedStep step, FailureCause cause, const char* also);
    void Restart();
    // Shows a fetched item as complete at its listed size even when its last progress report
    // stopped short; an item not fetched keeps its count.
    void Whole(int index) {
        if (r_.fetch[index]) s_.progress.current[index] = r_.fetchSize[index];
    }
    void RefreshPercent(const std::string& cdn);
    void ExtractMilestones();

    MachineState& s_;
    RepairRecord& r_;
    std::vector<Effect>& fx_;
    const HostUrls& hosts_;
};

void RepairStepper::operator()(const MaintenanceRequested& e) {
    // One verify or repair per machine, and never over an install.
    if (s_.mode != Mode::kInstall || s_.phase != Phase::kIdle || s_.start) return;
    s_.mode = e.mode;
    s_.installFolder = e.folder;
    s_.version = e.version;
    // A fresh record leaves nothing of an earlier run; the manifest version is kept to judge the
    // hosts' version against.
    r_ = RepairRecord();
    r_.manifestVersion = e.version;
    fx_.push_back(StartVerify{NewJob(RepairPhase::kVerifying, false)});
}

void RepairStepper::operator()(const Verified& e) {
    // Both checks answer with Verified, and only phase and tag tell them apart, so the second
    // check is tested first.
    if (Waiting(RepairPhase::kChecking, e.tag)) {
        r_.last = e.result;
        if (!r_.last.problems.empty()) {
            Say(RepairNote::kStillDamaged);
            return End(kRepairStillDamaged);
        }
        RecordStage(kStageCheckStatus);
        Say(RepairNote::kRepaired);
        // The last stage is waited for as long as a Play report.
        r_.phase = RepairPhase::kFinishing;
        // The finish stage's wait tag becomes the job: the WaitEnded carrying it ends the repair
        // as whole.
        r_.job = ++s_.nextTag;
        RecordStage(kStageFinish, "", "", r_.job);
        return;
    }
    if (!Waiting(RepairPhase::kVerifying, e.tag)) return;
    r_.first = e.result;
    r_.last = e.result;
    // A verify ends after the first check: kRepairWhole with no problems, kRepairStillDamaged
    // otherwise.
    if (s_.mode == Mode::kVerify) {
        Say(RepairNote::kVerified);
        return End(r_.first.problems.empty() ? kRepairWhole : kRepairStillDamaged);
    }
    if (r_.first.problems.empty()) {
        Say(RepairNote::kNothingToRepair);
        return End(kRepairWhole);  // a game found whole records nothing
    }
    Say(RepairNote::kProblems);
    // Damaged packages are fetched whole; every other path is an archive entry restored on its
    // own. A damaged package and two missing files give one package and two entries.
    for (const Problem& p : r_.first.problems) {
        if (p.package) {
            r_.packages.push_back(p.path);
        } else {
            r_.entries.insert(p.path);
        }
    }
    fx_.push_back(PrepareFolders{s_.installFolder, true});
    fx_.push_back(RecordInit{});
    RecordStage(kStageInstall);
    s_.progress.downloadBarLook = BarLook::kDownload;
    // The phase must be set before the call below, since the ProbeEnded handler acts only in
    // kWaitingForProbe.
    r_.phase = RepairPhase::kWaitingForProbe;
    r_.job = 0;
    // A host chosen by an earlier probe is reused at once, with no new probe or timer.
    if (s_.probedHost >= 0) return (*this)(ProbeEnded{s_.probedHost});
    fx_.push_back(StartProbe{});
    r_.probeTimer = ++s_.nextTag;
    fx_.push_back(StartTimer{r_.probeTimer, kProbeLimit});
}

void RepairStepper::operator()(const ProbeEnded& e) {
    // The first probe answer is kept for the machine even when it arrives after the phase moved
    // on, such as after the probe timed out.
    if (s_.probedHost < 0) s_.probedHost = e.host;
    if (r_.phase != RepairPhase::kWaitingForProbe) return;
    if (r_.probeTimer != 0) fx_.push_back(CancelTimer{r_.probeTimer});
    r_.probeTimer = 0;
    r_.host = s_.probedHost;
    // The list download runs under a start record, so StopCurrent can halt it and its results are
    // matched by tag.
    const std::uint64_t tag = NewJob(RepairPhase::kFetchingList, true);
    s_.start->listRunning = true;
    // The version is fetched afresh: it is what the repair is judged against.
    fx_.push_back(StartList{tag, "", false});
}

void RepairStepper::operator()(const ListResult& e) {
    // The running flag of its own start record is cleared even when the result is no longer waited
    // for.
    if (s_.start && s_.start->id == e.tag) s_.start->listRunning = false;
    if (!Waiting(RepairPhase::kFetchingList, e.tag)) return;
    const ListDone& done = e.done;
    if (done.version.empty()) return Failed("The version could not be fetched.", ErrorCodeText(ErrorCode::kNoVersion));
    // Judged before the list: another version's list may be missing or refused all the same.
    if (done.version != r_.manifestVersion) {
        Say(RepairNote::kLine, "The hosts serve version " + done.version + ", version " + r_.manifestVersion +
                                   " is installed: that is an update, not a repair. Nothing was changed.");
        s_.start.reset();
        return End(kRepairNewerVersion);
    }
    if (done.list != ListOutcome::kFetched || !done.packages) {
        return Failed("The package list could not be fetched.", ErrorCodeText(ErrorCode::kNoPackageList));
    }
    s_.packages = done.packages;
    AfterList();
}

void RepairStepper::AfterList() {
    const std::vector<PackageRecord>& listed = s_.packages->packages;
    for (const std::string& name : r_.packages) {
        // Any name other than the art package is taken as data, index 2; sizes come from the list
        // just fetched.
        const int index = name == kArtName ? 1 : 2;
        r_.fetch[index] = true;
        r_.fetchSize[index] = ListedSize(listed, name.c_str());
    }
    if (!r_.entries.empty()) {
        r_.fetch[0] = true;
        r_.fetchSize[0] = ListedSize(listed, kArchiveName);
    }
    if (!r_.packages.empty()) {
        // A damaged package is fetched whole again; an intact one is found complete and kept.
        for (const std::string& name : r_.packages) fx_.push_back(DeleteFile{s_.installFolder + name});
        // Packages go first; NextAfterPackages then fetches the archive, or goes straight to the
        // second check when no entry is damaged.
        return StartPackages();
    }
    NextAfterPackages();
}

void RepairStepper::StartPackages() {
    const std::uint64_t tag = NewJob(RepairPhase::kFetchingPackages, true);
    s_.start->packagesRunning = true;
    fx_.push_back(machine::StartPackages{tag, r_.host, s_.packages});
}

void RepairStepper::StartArchive() {
    const std::uint64_t tag = NewJob(RepairPhase::kFetchingArchive, true);
    s_.start->archiveRunning = true;
    fx_.push_back(StartRepairArchive{tag, r_.host, s_.packages, r_.entries, r_.wholeArchive});
}

void RepairStepper::operator()(const PackagesResult& e) {
    if (s_.start && s_.start->id == e.tag) s_.start->packagesRunning = false;
    if (!Waiting(RepairPhase::kFetchingPackages, e.tag)) return;
    const PackagesDone& done = e.done;
    if (done.fetch == FetchOutcome::kFailed) {
        return MoveAlongTheRing(FailedStep::kPackagesDownload, done.cause, nullptr);
    }
    // A stopped fetch is not tried on another host: it ends the repair with the current host's
    // code.
    if (done.fetch == FetchOutcome::kStopped) {
        return Failed("The damaged package could not be fetched again.", HostCode(r_.host));
    }
    if (done.failedCheck == FailedPackage::kArt) {
        return Failed("The fetched art.vpk failed its check.", ErrorCodeText(ErrorCode::kArtCheckFailed));
    }
    if (done.failedCheck == FailedPackage::kData) {
        return Failed("The fetched data.vpk failed its check.", ErrorCodeText(ErrorCode::kDataCheckFailed));
    }
    // A success clears this step's failures from the streak, so earlier ones no longer count
    // toward giving up.
    s_.streak.Passed(FailedStep::kPackagesDownload);
    Whole(1);
    Whole(2);
    RefreshPercent(HostClass(HostUrl(hosts_, r_.host)));
    Say(RepairNote::kLine, "Packages fetched again and checked.");
    NextAfterPackages();
}

void RepairStepper::operator()(const ArchiveResult& e) {
    if (s_.start && s_.start->id == e.tag) s_.start->archiveRunning = false;
    if (!Waiting(RepairPhase::kFetchingArchive, e.tag)) return;
    const ArchiveDone& done = e.done;
    if (done.fetch == FetchOutcome::kFailed) {
        // The archive's own error code is recorded after the host's.
        return MoveAlongTheRing(FailedStep::kArchiveDownload, done.cause,
                                ErrorCodeText(ErrorCode::kArchiveDownloadFailed));
    }
    if (done.fetch == FetchOutcome::kStopped) {
        return Failed("The archive could not be fetched.", ErrorCodeText(ErrorCode::kArchiveDownloadFailed));
    }
    // A complete archive that failed its check is deleted before the repair stops.
    if (done.fetch == FetchOutcome::kComplete && !done.checked) {
        if (!done.path.empty()) fx_.push_back(DeleteFile{done.path});
        return Failed("The fetched archive failed its check.", ErrorCodeText(ErrorCode::kArchiveCheckFailed));
    }
    s_.streak.Passed(FailedStep::kArchiveDownload);
    if (!done.note.empty()) Say(RepairNote::kLine, done.note);
    Whole(0);
    RefreshPercent(HostClass(HostUrl(hosts_, r_.host)));
    s_.progress.extractBarLook = BarLook::kExtract;
    s_.archivePath = done.path;
    // The start record goes before the extraction's job, so download progress still in flight
    // fails the check in DownloadProgress.
    s_.start.reset();  // nothing of this repair downloads any more
    const std::uint64_t tag = NewJob(RepairPhase::kExtracting, false);
    s_.extractionTag = tag;
    fx_.push_back(StartRepairExtraction{tag, done.path, done.decoded, r_.entries});
}

void RepairStepper::operator()(const ExtractResult& e) {
    if (!Waiting(RepairPhase::kExtracting, e.tag)) return;
    s_.extractionTag = 0;
    // The fetched archive is deleted on every outcome, before a refetch or a failure.
    if (!s_.archivePath.empty()) fx_.push_back(DeleteFile{s_.archivePath});
    const ExtractDone& done = e.done;
    // Unreadable parts get one retry fetching the whole archive; once wholeArchive is set, the
    // same result falls to the failure branch below.
    if (done.partsUnreadable && !r_.wholeArchive) {
        r_.wholeArchive = true;
        Say(RepairNote::kLine, "Fetching the whole archive: its parts could not be read (" + done.failureText + ").");
        return StartArchive();
    }
    if (done.outcome != ExtractOutcome::kExtracted) {
        std::string why = "The damaged files could not be extracted again.";
        // The failure's own text wins; the space message is added only when there is none.
        if (!done.failureText.empty()) {
            why += " " + done.failureText;
        } else if (done.outcome == ExtractOutcome::kNoSpace) {
            why += " There is not enough storage space for them on this disk.";
        }
        return Failed(why, ErrorCodeText(ErrorCode::kExtractionFailed));
    }
    // Only some entries were written, so the counts stop short of the archive's total: the
    // extraction is whole once it succeeded, and the milestones not reached on the way are
    // recorded now.
    s_.progress.extractBar = 100;
    ExtractMilestones();
    Say(RepairNote::kLine, "Restored " + std::to_string(r_.entries.size()) + " files from the archive.");
    StartCheck();
}

void RepairStepper::MoveAlongTheRing(FailedStep step, FailureCause cause, const char* also) {
    // Downloads stop before the records: the host's error first, then `also`.
    StopCurrent();
    RecordStage(kStageError, HostCode(r_.host));
    if (also != nullptr) RecordStage(kStageError, also);
    // The streak decides giving up and the delay; progress in DownloadProgress and a pass after
    // success reset its count.
    const FailureStreak::Decision decision = s_.streak.Fail(step, r_.host);
    if (decision.giveUp) {
        Say(RepairNote::kLine, std::string(FailedStepText(step)) + " failed on every download host, twice. " +
                                   "Last error: " + FailureCauseText(cause) + ". The repair stopped.");
        return End(kRepairFailed);
    }
    // Ring order 0, 1, 2, 0: a failure on host 2 moves to host 0. The move comes first, so the
    // restarted job's start record takes the next host.
    r_.host = (r_.host + 1) % 3;
    // Without a delay the restart happens within this same step.
    if (decision.delay.count() == 0) return Restart();
    r_.restartTimer = ++s_.nextTag;
    fx_.push_back(StartTimer{r_.restartTimer, decision.delay});
}

// The phase, still that of the failed fetch, picks what is fetched again: packages restart the
// package fetch, any other phase the archive.
void RepairStepper::Restart() {
    r_.restartTimer = 0;
    if (r_.phase == RepairPhase::kFetchingPackages) return StartPackages();
    StartArchive();
}

void RepairStepper::operator()(const TimerDue& e) {
    // Zero marks no timer in both fields, so a zero timer must not match a cleared field.
    if (e.timer == 0) return;
    if (e.timer == r_.probeTimer && r_.phase == RepairPhase::kWaitingForProbe) {
        r_.probeTimer = 0;
        // A probe that never answers ends the repair; a later ProbeEnded only stores its host.
        return Failed("No download host answered.", ErrorCodeText(ErrorCode::kNoVersion));
    }
    const bool fetching = r_.phase == RepairPhase::kFetchingPackages || r_.phase == RepairPhase::kFetchingArchive;
    // A restart timer that fires after the run ended or moved on does nothing.
    if (e.timer == r_.restartTimer && fetching) Restart();
}

void RepairStepper::operator()(const WaitEnded& e) {
    if (!Waiting(RepairPhase::kFinishing, e.wait)) return;
    End(kRepairWhole);
}

void RepairStepper::operator()(const DownloadProgress& e) {
    if (!s_.start || s_.start->id != e.tag || s_.start->downloadsStopped) return;
    // Kinds 1 to 3 are fetch indexes 0 to 2: archive, art, data.
    if (e.kind < 1 || e.kind > 3 || !r_.fetch[e.kind - 1]) return;  // only what the repair fetches counts
    ProgressValues& p = s_.progress;
    // Counts only rise, so a restarted download's smaller counts never lower the shown bytes.
    if (e.bytes > p.current[e.kind - 1]) p.current[e.kind - 1] = e.bytes;
    // Only received bytes past the machine's high water count as progress, which keeps the streak
    // from giving up while data still arrives.
    if (e.received && s_.highWater.Advance(e.kind, static_cast<std::int64_t>(e.bytes))) {
        s_.streak.Progress(e.kind == 1 ? FailedStep::kArchiveDownload : FailedStep::kPackagesDownload);
    }
    p.currentSpeed = e.speed;
    // The previous average is cut to whole units before averaging with the last speed: lastSpeed
    // 4.0 and averageSpeed 3.7 give (4.0 + 3) / 2 = 3.5. This event's speed enters the average
    // only at the next event.
    const double previousWhole = static_cast<double>(static_cast<std::uint32_t>(p.averageSpeed));
    p.averageSpeed = (p.lastSpeed + previousWhole) * 0.5;
    p.lastSpeed = e.speed;
    // A zero speed keeps the last speed text.
    if (e.speed != 0) p.speedText = SpeedText(e.speed);
    RefreshPercent(HostClass(e.url));
}

void RepairStepper::operator()(const ExtractProgress& e) {
    if (!Waiting(RepairPhase::kExtracting, e.tag)) return;
    r_.extractTotal = e.total;
    r_.extractDone = e.completed;
    // A zero total or a count above it leaves the bar alone. 3 of 7 gives 42.857, cut to 42, and
    // the bar only rises.
    if (e.total > 0 && e.completed <= e.total) {
        const int percent = static_cast<int>(static_cast<double>(e.completed) / static_cast<double>(e.total) * 100);
        if (percent > s_.progress.extractBar) s_.progress.extractBar = percent;
    }
    ExtractMilestones();
}

// Only fetched items count. Bytes go to MiB and back, so the percent is bytes over listed size:
// sizes 200 and 300 with 100 and 150 done give 250 / 500, 50%.
void RepairStepper::RefreshPercent(const std::string& cdn) {
    ProgressValues& p = s_.progress;
    double total = 0;
    p.doneMiB = 0;
    for (int i = 0; i < 3; ++i) {
        if (!r_.fetch[i]) continue;
        total += r_.fetchSize[i];
        p.doneMiB += p.current[i] / kMiB;
    }
    int percent = total > 0 ? static_cast<int>(p.doneMiB * kMiB / total * 100) : 0;
    // 99% shows as 100, so a total a little above the bytes fetched still reaches the end.
    if (percent >= 99) percent = 100;
    if (percent < p.downloadPercent) percent = p.downloadPercent;  // a restart never takes back what was shown
    p.downloadPercent = percent;
    p.downloadBar = percent;
    p.statusText = percent >= 100 ? "Downloaded" : "Downloading...";
    // Each threshold reached records its own stage once: a jump from 0 to 40% records four, for 1,
    // 5, 10 and 30.
    for (int i = 0; i < 6; ++i) {
        if (p.downloadMilestones[i] || percent < kDownloadThresholds[i]) continue;
        p.downloadMilestones[i] = true;
        if (kDownloadThresholds[i] == 100) p.remainingShown = false;
        RecordStage(kStageDownloaded, "", cdn);
    }
}

void RepairStepper::ExtractMilestones() {
    ProgressValues& p = s_.progress;
    for (int i = 0; i < 3; ++i) {
        // A jump past several thresholds records one stage for each: 0 to 42% records two.
        if (p.extractMilestones[i] || p.extractBar < kExtractThresholds[i]) continue;
        p.extractMilestones[i] = true;
        RecordStage(kStageDecompress);
    }
}

}  // namespace

// A value outside the listed phases gives an empty name.
const char* RepairPhaseName(RepairPhase phase) {
    switch (phase) {
        case RepairPhase::kVerifying: return "verifying";
        case RepairPhase::kWaitingForProbe: return "waiting for probe";
        case RepairPhase::kFetchingList: return "fetching list";
        case RepairPhase::kFetchingPackages: return "fetching packages";
        case RepairPhase::kFetchingArchive: return "fetching archive";
        case RepairPhase::kExtracting: return "extracting";
        case RepairPhase::kChecking: return "checking";
        case RepairPhase::kFinishing: return "finishing";
        case RepairPhase::kDone: return "done";
    }
    return "";
}

void RepairStep(MachineState& state, const Event& event, std::vector<Effect>& effects, const HostUrls& hosts) {
    RepairStepper stepper(state, effects, hosts);
    std::visit(stepper, event);
}

void SetRepairStage(const MachineState& state, Screen& screen) {
    const RepairRecord& r = state.repair;
    // The second check shows as Verifying like the first; a pending restart timer tells waiting
    // from downloading.
    switch (r.phase) {
        case RepairPhase::kVerifying:
        case RepairPhase::kChecking: screen.stage = "Verifying"; break;
        case RepairPhase::kWaitingForProbe: screen.stage = "Choosing a download host"; break;
        case RepairPhase::kFetchingList: screen.stage = "Fetching the package list"; break;
        case RepairPhase::kFetchingPackages:
        case RepairPhase::kFetchingArchive:
            screen.stage = r.restartTimer != 0 ? "Waiting to try again" : "Downloading";
            break;
        case RepairPhase::kExtracting: screen.stage = "Extracting"; break;
        case RepairPhase::kFinishing:
        case RepairPhase::kDone: screen.stage = "Finishing"; break;
    }
    // The percentage follows the bar of the current step: the extraction bar while extracting, the
    // download percent otherwise.
    screen.percent = r.phase == RepairPhase::kExtracting ? state.progress.extractBar : state.progress.downloadPercent;
}

// True only in the verify and repair modes, after End has set the exit code.
bool RepairEnded(const MachineState& state) {
    return state.mode != Mode::kInstall && state.repair.phase == RepairPhase::kDone;
}

}  // namespace workflow::machine
