/*
 * Runs the install workflow's real transition function, Step, against a fake world. A Simulation
 * keeps pending jobs, timers, waits, start checks, a launch and a queue of boxes. Each step a
 * seeded generator picks one of them, or a click or the quit cross, and delivers its event.
 * Deliver is the single path into the machine: it logs the schedule text, steps the state, turns
 * the effects back into pending work through Apply, and then checks invariants in CheckRunEnd,
 * OnRecord and CheckAfterStep. Files on disk are shared by every job, so a superseded start's
 * downloads still move bytes a later start can find whole. The first broken invariant is kept in
 * the outcome and ends the run.
 */
#include "tests/workflow/workflow_simulator.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

#include "tests/workflow/simulator_support.h"
#include "workflow/install_machine.h"
#include "status/status_file.h"
#include "workflow/workflow_screen.h"

namespace simulator {
namespace {

using namespace workflow::machine;
using workflow::ArchiveDone;
using workflow::ExtractDone;
using workflow::ExtractOutcome;
using workflow::FailedPackage;
using workflow::FailureCause;
using workflow::FetchOutcome;
using workflow::ListDone;
using workflow::ListOutcome;
using workflow::PackagesDone;

// Sizes of the three fetched files. With these, archiveMiB is 40, dataMiB 60 and totalMiB 100, so
// each MiB is one percent of the whole download.
constexpr double kMiB = 1048576.0;
constexpr double kArchiveBytes = 40 * kMiB;
constexpr double kArtBytes = 30 * kMiB;
constexpr double kDataBytes = 30 * kMiB;

// The kinds of fake work a start or an extraction leaves pending; Apply pushes one Job for each
// effect that begins work.
enum class JobKind { kList, kArchive, kPackages, kExtract };

// A pending piece of fake work. It stays in jobs_ until Finish delivers its result, even after
// StopDownloads, so a stopped download still answers with kStopped.
struct Job {
    JobKind kind;
    // The start id or extraction tag the job answers; IsLive and Deliver compare it with the state
    // to tell current work from superseded work.
    std::uint64_t tag = 0;
    // Host index taken from StartArchive or StartPackages; HostUp and the download URL both read
    // it.
    int host = 0;
    // Set by StopDownloads; the next run of the job reports kStopped instead of moving bytes.
    bool stopped = false;
    // Each file is told at most once per job, and each telling takes a scheduling step of its own.
    bool announced[3] = {};  // found-complete files told
    // For a packages job, done[1] reaching kArtBytes is what moves RunJob on from art to data.
    double done[3] = {};     // bytes this job has seen per file (archive, art, data)
    // Bytes of the 90 MiB extraction written so far; RunExtract finishes the job once this reaches
    // the total.
    std::uint64_t extracted = 0;
};

// Bytes present per file, shared across every job and start. Progress of any job raises it,
// DeleteFile zeroes it, and a file found whole here is announced as FoundComplete instead of being
// downloaded again.
struct Files {
    double onDisk[3] = {};  // archive, art, data
};

// One seeded schedule; Run steps it until it ends, breaks an invariant, gets stuck or reaches
// world_.maxSteps.
class Simulation {
public:
    // Two generators: rng_ makes every choice and chance, and clock_ only the elapsed time, so how
    // time passes never shifts the choices of a seed. The fourth package record is empty, and no
    // job downloads it. With artWholeOnDisk the art file starts whole, so the first packages job
    // announces it rather than fetching it.
    Simulation(std::uint64_t seed, const World& world)
        : rng_(seed), clock_(static_cast<std::uint32_t>(seed)), world_(world) {
        hosts_.primary = "https://dl1.orvandel.test/en_my/";
        hosts_.cdn = "https://cdn.orvandel-online.test/";
        hosts_.secondary = "https://dl2.orvandel.test/en_my/";
        state_ = InitialState(std::chrono::milliseconds(1000), std::chrono::milliseconds(8000));
        auto set = std::make_shared<workflow::PackageSet>();
        workflow::PackageRecord archive{"", "morvane.7z", "", kArchiveBytes, 1, 1};
        workflow::PackageRecord art{"", "art.vpk", "", kArtBytes, 2, 1};
        workflow::PackageRecord data{"", "data.vpk", "", kDataBytes, 3, 1};
        workflow::PackageRecord extra{"", "readme.txt", "", 0, 4, 1};
        set->packages = {archive, art, data, extra};
        set->archiveMiB = kArchiveBytes / kMiB;
        set->dataMiB = (kArtBytes + kDataBytes) / kMiB;
        set->totalMiB = set->archiveMiB + set->dataMiB;
        packages_ = set;
        if (world.artWholeOnDisk) files_.onDisk[1] = kArtBytes;
    }

    // The loop stops at the first violation, at an ended state, at maxSteps, or when Schedule
    // finds nothing to pick. The outcome's flags are then read from the phase the loop stopped in.
    Outcome Run() {
        for (int step = 0; step < world_.maxSteps && out_.violation.empty() && !Ended(state_); ++step) {
            if (!Schedule()) break;
        }
        out_.gameStarted = state_.phase == Phase::kGameStarted;
        out_.quit = state_.phase == Phase::kQuit;
        return out_;
    }

private:
    // Draws from rng_ on each call, even for p of 0 or 1, so every call shifts the rest of the
    // schedule.
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    // A chance that draws nothing when it cannot happen, so worlds without it keep their schedules.
    bool Maybe(double p) { return p > 0 && Chance(p); }
    // Uniform over 0..n-1; n must be at least 1.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    // The free space reported with timers, progress and results: 0, 3 or 200 GB. The second chance
    // is drawn only when the first misses. Continue treats anything under 5 GB as refused, which
    // covers both small answers.
    std::uint64_t FreeGB() {
        if (Chance(world_.fullDiskChance)) return 0;
        if (Chance(world_.lowDiskChance)) return 3;
        return 200;
    }
    // Once hostsDead_ is set only host 1 stays up; before that every host is up, and failures come
    // only from the chances.
    bool HostUp(int host) const { return !(hostsDead_ && host != 1); }

    // Only the first violation is kept, and Run stops after that step, so the reported schedule
    // ends at the step that broke the rule.
    void Fail(const std::string& what) {
        if (out_.violation.empty()) out_.violation = what;
    }

    // One scheduling choice: a pending job, timer, wait, box, the probe or a click.
    bool Schedule() {
        // The time a scheduling step takes, from a generator of its own: the schedules stay
        // those the seeds were chosen for.
        clockMs_ += std::uniform_int_distribution<int>(20, 420)(clock_);
        // Each pending item adds one entry and every entry is equally likely, so many pending jobs
        // crowd out a single timer.
        std::vector<std::function<void()>> choices;
        // The probe is offered until the state has a probed host. world_.probeHost fixes the host
        // it names; otherwise it is any of the three.
        if (state_.probedHost < 0) {
            choices.push_back([this] {
                int host = world_.probeHost >= 0 ? world_.probeHost : Pick(3);
                Deliver(ProbeEnded{host}, "probe ends: host " + std::to_string(host));
            });
        }
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            choices.push_back([this, i] { RunJob(i); });
        }
        // Timers, waits and checks are taken out of their lists before their event is delivered,
        // so the effects of that same step may queue new ones.
        for (std::uint64_t timer : timers_) {
            choices.push_back([this, timer] {
                timers_.erase(std::find(timers_.begin(), timers_.end(), timer));
                Deliver(TimerDue{timer, FreeGB()}, "timer " + std::to_string(timer) + " due");
            });
        }
        for (std::uint64_t wait : waits_) {
            choices.push_back([this, wait] {
                waits_.erase(std::find(waits_.begin(), waits_.end(), wait));
                Deliver(WaitEnded{wait}, "wait " + std::to_string(wait) + " ends");
            });
        }
        for (std::uint64_t check : checks_) {
            choices.push_back([this, check] {
                checks_.erase(std::find(checks_.begin(), checks_.end(), check));
                // Maybe draws nothing when startProblem is 0, so worlds without start problems
                // keep their schedules.
                const bool problem = Maybe(world_.startProblem);
                Deliver(GameStartChecked{check, problem ? "play.exe is a Windows program; install wine." : ""},
                        "start check " + std::to_string(check) + (problem ? " finds a problem" : " passes"));
            });
        }
        // Only a launch that works counts toward launches_, which LaunchGame uses to catch a
        // second start of the game.
        if (launchPending_) {
            choices.push_back([this] {
                launchPending_ = false;
                const bool fails = Maybe(world_.launchFails);
                if (!fails) ++launches_;
                Deliver(GameLaunched{fails ? "play.exe could not be started: Exec format error." : ""},
                        fails ? "launch fails" : "launch succeeds");
            });
        }
        // Boxes are answered in the order they were shown, one per step. A yes/no box gets yes
        // with yesChance; any other box gets Ok.
        if (!boxes_.empty()) {
            choices.push_back([this] {
                ShowBox box = boxes_.front();
                boxes_.erase(boxes_.begin());
                Answer answer = box.yesNo ? (Chance(world_.yesChance) ? Answer::kYes : Answer::kNo) : Answer::kOk;
                Deliver(BoxAnswered{box.box, answer}, std::string("box ") + std::to_string(box.box) + " answered " +
                                                          (answer == Answer::kYes  ? "yes"
                                                           : answer == Answer::kNo ? "no"
                                                                                   : "ok"));
            });
        }
        // Controls are offered whenever nothing else is pending, and otherwise only with
        // clickChance. The clickChance draw is skipped when a click is forced.
        const Screen screen = ScreenOf(state_);
        const bool mustClick = choices.empty();
        if (mustClick || Chance(world_.clickChance)) {
            if (screen.install.Usable()) {
                choices.push_back([this] {
                    // A busy folder is delivered as an Install click carrying the folder-in-use
                    // text. CheckRunEnd then allows that click only FolderInUse boxes and no
                    // start.
                    if (Maybe(world_.folderBusy)) {
                        Deliver(InstallClicked{"/games/orvandel", 200, "Another installer is using /games/orvandel/."},
                                "click Install on a folder in use");
                        return;
                    }
                    Deliver(InstallClicked{"/games/orvandel", FreeGB()}, "click Install");
                });
            }
            if (screen.pause.Usable()) choices.push_back([this] { Click(PauseClicked{}, "click Pause"); });
            if (screen.continueButton.Usable()) {
                choices.push_back([this] {
                    // Space under 5 GB marks the situation as reached; whether Continue is
                    // actually refused is left to the machine.
                    std::uint64_t gb = FreeGB();
                    if (gb < 5) out_.reached.insert("continue refused");
                    Deliver(ContinueClicked{gb}, "click Continue (" + std::to_string(gb) + " GB free)");
                });
            }
        }
        // The cross is offered in any phase, and its chance is drawn on every step.
        if (Chance(world_.quitChance)) choices.push_back([this] { Deliver(QuitAsked{}, "click the cross"); });
        // With nothing pending and no control offered, the run is stuck unless the state has
        // already ended; Run stops either way.
        if (choices.empty()) {
            if (!Ended(state_)) Fail("stuck: nothing pending and no control leads anywhere");
            return false;
        }
        choices[Pick(static_cast<int>(choices.size()))]();
        return true;
    }

    // Only Pause is routed through here. It notes a pause that arrives while the state waits for a
    // restart.
    void Click(const Event& event, const std::string& text) {
        if (state_.phase == Phase::kRestartPending) out_.reached.insert("pause while a restart waits");
        Deliver(event, text);
    }

    // An extraction is live while its tag is the state's extraction tag. A download is live while
    // its tag is the current start and that start's downloads are not stopped, the same test
    // Deliver uses for staleness.
    bool IsLive(const Job& job) const {
        if (job.kind == JobKind::kExtract) return job.tag == state_.extractionTag;
        return state_.start && state_.start->id == job.tag && !state_.start->downloadsStopped;
    }

    void RunJob(std::size_t index) {
        Job& job = jobs_[index];
        switch (job.kind) {
            case JobKind::kList: return RunList(index);
            case JobKind::kArchive: return RunDownload(index, 0);
            case JobKind::kPackages:
                // A packages job fetches art (file 1) first, and data (file 2) once art is whole,
                // whether in this job or on disk from earlier.
                return RunDownload(index, job.done[1] >= kArtBytes || files_.onDisk[1] >= kArtBytes ? 2 : 1);
            case JobKind::kExtract: return RunExtract(index);
        }
    }

    // The job leaves jobs_ before its event is delivered. Apply can then push new jobs without
    // disturbing the index, and CheckAfterStep no longer counts the finished job as running.
    void Finish(std::size_t index, const Event& event, const std::string& text) {
        jobs_.erase(jobs_.begin() + static_cast<long>(index));
        Deliver(event, text);
    }

    // The job is copied because Finish erases it from jobs_.
    void RunList(std::size_t index) {
        Job job = jobs_[index];
        ListDone done;
        // A version already in the state is reused; otherwise the list job fetches it first.
        // Either fetch fails when the hosts are dead, or with listFails.
        done.version = state_.version;
        const bool up = !hostsDead_;
        if (done.version.empty()) {
            if (!up || Chance(world_.listFails)) {
                done.versionErrors = {workflow::ErrorCode::kPrimaryHostFailed,
                                      workflow::ErrorCode::kSecondaryHostFailed, workflow::ErrorCode::kNoVersion};
                return Finish(index, ListResult{job.tag, done}, Tag(job) + " list: no version");
            }
            done.version = "1.0.3";
        }
        if (!up || Chance(world_.listFails)) {
            // Thirty percent of failed lists come back unusable rather than not fetched, and
            // unusableSeen follows that choice.
            done.list = Chance(0.3) ? ListOutcome::kUnusable : ListOutcome::kNotFetched;
            done.unusableSeen = done.list == ListOutcome::kUnusable;
            return Finish(index, ListResult{job.tag, done}, Tag(job) + " list: not fetched");
        }
        done.list = ListOutcome::kFetched;
        done.packages = packages_;
        // With this flag, every host but host 1 goes down right after the first list that arrives,
        // so later downloads on those hosts fail as unreachable.
        if (world_.primaryAndSecondaryDieAfterList) hostsDead_ = true;
        Finish(index, ListResult{job.tag, done}, Tag(job) + " list fetched");
    }

    static std::string Tag(const Job& job) { return "start " + std::to_string(job.tag); }

    // Files of a download job: the archive (index 0) or art then data (1, 2).
    void RunDownload(std::size_t index, int file) {
        Job& job = jobs_[index];
        // Event file kinds run from 1 to 3, while file indexes run from 0 to 2.
        const int kind = file + 1;
        const double size = file == 0 ? kArchiveBytes : file == 1 ? kArtBytes : kDataBytes;
        // A stopped job answers once with kStopped, whichever file it was on, and is then gone.
        if (job.stopped) {
            Job copy = job;
            if (copy.kind == JobKind::kArchive) {
                ArchiveDone done;
                done.fetch = FetchOutcome::kStopped;
                return Finish(index, ArchiveResult{copy.tag, done, FreeGB()}, Tag(copy) + " archive stopped");
            }
            PackagesDone done;
            done.fetch = FetchOutcome::kStopped;
            return Finish(index, PackagesResult{copy.tag, done, FreeGB()}, Tag(copy) + " packages stopped");
        }
        {
            // Files whole on disk are told before any download starts.
            const int first = job.kind == JobKind::kArchive ? 0 : 1, last = job.kind == JobKind::kArchive ? 0 : 2;
            // Each run tells at most one whole file and then returns. A file is told even when the
            // job is superseded; only a live job marks "found complete". Example: with art whole
            // at the start, the first run of a packages job tells kind 2 with 30 MiB.
            for (int f = first; f <= last; ++f) {
                const double whole = f == 0 ? kArchiveBytes : f == 1 ? kArtBytes : kDataBytes;
                if (!job.announced[f] && files_.onDisk[f] >= whole) {
                    job.announced[f] = true;
                    if (IsLive(job)) out_.reached.insert("found complete");
                    Deliver(FoundComplete{job.tag, f + 1, whole},
                            Tag(job) + " finds file " + std::to_string(f) + " whole");
                    return;
                }
            }
        }
        // The job is taken from jobs_ again after the announcement block.
        Job& j = jobs_[index];
        // Failure is tried before any byte moves, so a job on a dead host fails on its first run
        // once its announcements are done.
        if (!HostUp(j.host) || Chance(world_.jobFails)) return FailDownload(index);
        if (files_.onDisk[file] < size) {
            // Example: art at 27 MiB with a 5 MiB chunk ends at 30 MiB, capped at the file's size.
            // The next run of the job then finishes the file.
            const double chunk = (1 + Pick(8)) * kMiB;
            files_.onDisk[file] = std::min(size, files_.onDisk[file] + chunk);
            // The bytes live in the shared onDisk; done records how far this job has seen them.
            j.done[file] = files_.onDisk[file];
            // The URL joins the job's host with the version and the file index.
            const std::string url = HostUrl(hosts_, j.host) + "1.0.3/" + std::to_string(file);
            Deliver(
                DownloadProgress{j.tag, kind, url, files_.onDisk[file], 100.0 + Pick(2000), true, FreeGB(), clockMs_},
                Tag(j) + " file " + std::to_string(file) + " at " + std::to_string(int(files_.onDisk[file] / kMiB)) +
                    " MiB");
            return;
        }
        // Reached only when the file was already whole before this run, so finishing a file takes
        // a step of its own.
        j.done[file] = size;
        if (j.kind == JobKind::kArchive) {
            ArchiveDone done;
            done.fetch = FetchOutcome::kComplete;
            done.path = "/games/orvandel/tmp_download/morvane.7z";
            done.checked = !Chance(world_.checkFails);
            Job copy = j;
            return Finish(index, ArchiveResult{copy.tag, done, FreeGB()},
                          Tag(copy) + (done.checked ? " archive checked" : " archive fails its check"));
        }
        // With art complete, this step delivers and logs nothing. The next run picks data, because
        // done[1] is now kArtBytes.
        if (file == 1) return;  // art is whole: data next
        PackagesDone done;
        done.fetch = FetchOutcome::kComplete;
        done.artPath = "/games/orvandel/art.vpk";
        done.dataPath = "/games/orvandel/data.vpk";
        // A failed check falls on art or data at even odds.
        if (Chance(world_.checkFails)) done.failedCheck = Chance(0.5) ? FailedPackage::kArt : FailedPackage::kData;
        Job copy = j;
        Finish(index, PackagesResult{copy.tag, done, FreeGB()},
               Tag(copy) +
                   (done.failedCheck == FailedPackage::kNone ? " packages checked" : " a package fails its check"));
    }

    // Copied because Finish erases the job.
    void FailDownload(std::size_t index) {
        Job job = jobs_[index];
        // With diskFails, half of the disk failures say full and half say refused, both with the
        // same text. Only a live job marks the situation as reached.
        if (Maybe(world_.diskFails)) {
            const FailureCause cause = Chance(0.5) ? FailureCause::kDiskFull : FailureCause::kDiskRefused;
            const std::string text = "Downloading stopped at /games/orvandel/: the disk refused it.";
            if (IsLive(job)) out_.reached.insert("download refused by the disk");
            if (job.kind == JobKind::kArchive) {
                ArchiveDone done;
                done.fetch = FetchOutcome::kFailed;
                done.cause = cause;
                done.diskText = text;
                return Finish(index, ArchiveResult{job.tag, done, FreeGB()}, Tag(job) + " archive refused by the disk");
            }
            PackagesDone done;
            done.fetch = FetchOutcome::kFailed;
            done.cause = cause;
            done.diskText = text;
            return Finish(index, PackagesResult{job.tag, done, FreeGB()}, Tag(job) + " packages refused by the disk");
        }
        const FailureCause causes[] = {FailureCause::kHostUnreachable, FailureCause::kServerError,
                                       FailureCause::kMissingOnHosts, FailureCause::kDownloadFailed};
        // On a host that is up, the cause is any of four at even odds. A down host yields only
        // unreachable, unless the disk branch above was taken first.
        const FailureCause cause = HostUp(job.host) ? causes[Pick(4)] : FailureCause::kHostUnreachable;
        if (job.kind == JobKind::kArchive) {
            ArchiveDone done;
            done.fetch = FetchOutcome::kFailed;
            done.cause = cause;
            return Finish(index, ArchiveResult{job.tag, done, FreeGB()}, Tag(job) + " archive download fails");
        }
        PackagesDone done;
        done.fetch = FetchOutcome::kFailed;
        done.cause = cause;
        Finish(index, PackagesResult{job.tag, done, FreeGB()}, Tag(job) + " packages download fails");
    }

    void RunExtract(std::size_t index) {
        Job& job = jobs_[index];
        const std::uint64_t total = 90u << 20;
        // Each run either adds 1 to 30 MiB or, with extractFails, ends the job. The failure draw
        // is skipped once the total is reached. Example: 75 MiB plus 20 MiB is capped at 90, and
        // the next run reports kExtracted.
        if (job.extracted < total && !Chance(world_.extractFails)) {
            job.extracted = std::min<std::uint64_t>(total, job.extracted + ((1u + Pick(30)) << 20));
            Deliver(ExtractProgress{job.tag, total, job.extracted},
                    "extraction " + std::to_string(job.tag) + " at " + std::to_string(job.extracted >> 20) + " MiB");
            return;
        }
        ExtractDone done;
        // An extraction that stops short ends as no space one time in five, and as failed
        // otherwise.
        done.outcome = job.extracted >= total ? ExtractOutcome::kExtracted
                       : Chance(0.2)          ? ExtractOutcome::kNoSpace
                                              : ExtractOutcome::kFailed;
        const std::uint64_t tag = job.tag;
        // Only a plain failure can become a disk refusal, with a verdict of out of space or end
        // run. CheckRunEnd then expects the run to end, with error record 41.
        if (done.outcome == ExtractOutcome::kFailed && Maybe(world_.diskFails)) {
            done.verdict =
                Chance(0.5) ? workflow::ExtractionVerdict::kOutOfSpace : workflow::ExtractionVerdict::kEndRun;
            done.failureText = "Extracting morvane.7z stopped at /games/orvandel/bin: Permission denied.";
            out_.reached.insert("extraction refused by the disk");
            return Finish(index, ExtractResult{tag, done, FreeGB()},
                          "extraction " + std::to_string(tag) + " refused by the disk");
        }
        Finish(index, ExtractResult{tag, done, FreeGB()},
               "extraction " + std::to_string(tag) +
                   (done.outcome == ExtractOutcome::kExtracted ? " ends"
                    : done.outcome == ExtractOutcome::kNoSpace ? " finds no space"
                                                               : " fails"));
    }

    // A digest of what a stale event must not change.
    static std::string Digest(const MachineState& s) {
        // The fields a superseded event must leave alone: phase, the three ready flags, the two
        // progress figures, the Install button, the restart timer and the start id. A stale event
        // may change other fields without breaking the rule.
        char text[256];
        std::snprintf(text, sizeof text, "%d %d%d%d %d %d %d %llu %llu", static_cast<int>(s.phase), s.archiveReady,
                      s.extracted, s.packagesReady, s.progress.downloadPercent, s.progress.extractBar,
                      s.installButtonBack, static_cast<unsigned long long>(s.restartTimer),
                      static_cast<unsigned long long>(s.start ? s.start->id : 0));
        return text;
    }

    // Every event enters the machine here, in a fixed order: log, stale test, click and finishing
    // checks, Step, effects, run-end checks, pacing, and finally the checks after the step.
    void Deliver(const Event& event, const std::string& text) {
        out_.schedule.push_back(text);
        const MachineState before = state_;
        const std::uint64_t tag = TagOf(event);
        // Stale means the event carries a tag that is neither the live start nor the current
        // extraction; untagged events such as clicks are never stale. Example: progress tagged 2
        // after start 3 began is stale, so it must leave the digest unchanged and produce no
        // effects.
        const bool stale = tag != 0 && !(before.start && before.start->id == tag && !before.start->downloadsStopped) &&
                           tag != before.extractionTag;
        // A Pause, Continue or Install click is held to the screen of the state it arrives in.
        if (std::holds_alternative<PauseClicked>(event) || std::holds_alternative<ContinueClicked>(event) ||
            std::holds_alternative<InstallClicked>(event)) {
            const Screen screen = ScreenOf(before);
            const bool usable = std::holds_alternative<PauseClicked>(event)      ? screen.pause.Usable()
                                : std::holds_alternative<ContinueClicked>(event) ? screen.continueButton.Usable()
                                                                                 : screen.install.Usable();
            if (!usable) Fail("a click on a control that is not usable: " + text);
        }
        if (before.phase == Phase::kFinishing || before.phase == Phase::kQuitting) {
            if (!std::holds_alternative<WaitEnded>(event)) out_.reached.insert("event while a finishing wait runs");
        }
        // startChecked_ is set before Step because the passed check's Ready2Play record and
        // desktop entry come out in this same step's effects. OnRecord and Apply check those
        // effects against it.
        if (const auto* check = std::get_if<GameStartChecked>(&event)) {
            // The finish that follows a passed check is written in this very step.
            if (check->problem.empty() && check->wait == before.finishWait && check->wait != 0) startChecked_ = true;
        }
        StepResult result = Step(before, event, hosts_);
        if (stale && (Digest(result.state) != Digest(before) || !result.effects.empty())) {
            Fail("a superseded start's event changed the state: " + text);
        }
        state_ = std::move(result.state);
        // Only tagged events, such as job results and progress, count as job-driven for pacing.
        const bool byJob = tag != 0;
        bool errorInStep = false, pauseInStep = false, newStart = false;
        for (const Effect& effect : result.effects) {
            Apply(effect, before, errorInStep, pauseInStep, newStart);
        }
        CheckRunEnd(event, before, result, stale, text);
        // A failure that restarts: an error and the pause that answers it.
        const bool failureInStep = errorInStep && pauseInStep;
        // Only fresh progress counts as having got further.
        if (std::holds_alternative<DownloadProgress>(event) && !stale) receivedSinceFailure_ = true;
        if (failureInStep) {
            // A restart at once is only for a step that got further since the last failure.
            if (newStart && byJob && !receivedSinceFailure_) Fail("a restart without pacing after " + text);
            // The flag resets at every failure. So when two failures come with no fresh progress
            // between them, the second may not restart straight from the job's event; it has to be
            // paced, for example by a timer.
            receivedSinceFailure_ = false;
        }
        CheckAfterStep(text);
    }

    // True when any effect of the step is of type T.
    template <typename T>
    static bool Has(const StepResult& result) {
        return std::any_of(result.effects.begin(), result.effects.end(),
                           [](const Effect& e) { return std::holds_alternative<T>(e); });
    }

    static bool ShowsBox(const StepResult& result, BoxKind kind) {
        return std::any_of(result.effects.begin(), result.effects.end(), [kind](const Effect& e) {
            const auto* box = std::get_if<ShowBox>(&e);
            return box != nullptr && box->kind == kind;
        });
    }

    // A cause that ends the run: nothing deleted, nothing restarted, the Install button back with
    // the message.
    void CheckEnded(const StepResult& result, const std::string& text) {
        // Called for a disk-caused download failure, a refused extraction, a start problem or a
        // failed launch. Besides the button and the message, no new timer, archive or list may
        // start, and no manifest or shortcut may be written.
        if (Has<DeleteFile>(result)) Fail("a file deleted for a cause that is not the file's: " + text);
        if (Has<StartTimer>(result) || Has<StartArchive>(result) || Has<StartList>(result)) {
            Fail("a restart after a cause no restart mends: " + text);
        }
        if (state_.phase != Phase::kIdle || !ScreenOf(state_).install.Usable()) {
            Fail("the Install button is not back after " + text);
        }
        if (!ShowsBox(result, BoxKind::kRunEnded) || state_.lastMessage.empty()) Fail("no message after " + text);
        if (Has<WriteManifest>(result) || Has<CreateShortcut>(result)) Fail("a finish written after " + text);
    }

    void CheckRunEnd(const Event& event, const MachineState& before, const StepResult& result, bool stale,
                     const std::string& text) {
        // Download failures are held to ending the run only while a live start is downloading or
        // fetching its list; in other phases they are left alone.
        const bool running = before.start && !before.start->downloadsStopped &&
                             (before.phase == Phase::kDownloading || before.phase == Phase::kFetchingList);
        if (const auto* click = std::get_if<InstallClicked>(&event); click && !click->folderInUse.empty()) {
            out_.reached.insert("folder in use");
            for (const Effect& effect : result.effects) {
                const auto* box = std::get_if<ShowBox>(&effect);
                // Every effect of a folder-in-use click must be a FolderInUse box, and there must
                // be at least one.
                if (box == nullptr || box->kind != BoxKind::kFolderInUse)
                    Fail("a click on a folder in use did more than say so");
            }
            if (result.effects.empty()) Fail("a click on a folder in use says nothing");
            if (before.phase == Phase::kIdle && state_.phase != Phase::kIdle) Fail("a start on a folder in use");
        } else if (const auto* archive = std::get_if<ArchiveResult>(&event)) {
            if (!stale && running && archive->done.fetch == FetchOutcome::kFailed &&
                workflow::IsDiskCause(archive->done.cause)) {
                CheckEnded(result, text);
            }
        } else if (const auto* packages = std::get_if<PackagesResult>(&event)) {
            if (!stale && running && packages->done.fetch == FetchOutcome::kFailed &&
                workflow::IsDiskCause(packages->done.cause)) {
                CheckEnded(result, text);
            }
        } else if (const auto* extraction = std::get_if<ExtractResult>(&event)) {
            // An extraction result counts only for the current tag and outside a quit; a result
            // that arrives during a quit is left to the quit.
            const bool live = extraction->tag == before.extractionTag && extraction->tag != 0 &&
                              before.phase != Phase::kQuitting && before.phase != Phase::kQuit;
            // A failure with any verdict but fetch-again must end the run and bring a record with
            // error code 41.
            if (live && extraction->done.outcome == ExtractOutcome::kFailed &&
                extraction->done.verdict != workflow::ExtractionVerdict::kFetchAgain) {
                CheckEnded(result, text);
                bool recorded = false;
                for (const Effect& effect : result.effects) {
                    if (const auto* r = std::get_if<Record>(&effect)) recorded = recorded || r->errorCode == "41";
                }
                if (!recorded) Fail("an extraction the disk refused is not recorded as 41");
            }
        } else if (const auto* check = std::get_if<GameStartChecked>(&event)) {
            // Only the check for the current finish wait while in Finishing counts; any other
            // check is skipped here.
            if (check->wait != before.finishWait || before.phase != Phase::kFinishing) return;
            if (!check->problem.empty()) {
                out_.reached.insert("game cannot start");
                if (Has<Record>(result)) Fail("a record after the game was found unable to start");
                CheckEnded(result, text);
            }
        } else if (const auto* launched = std::get_if<GameLaunched>(&event)) {
            if (!launched->error.empty() && before.phase == Phase::kFinishing) {
                out_.reached.insert("launch failed");
                CheckEnded(result, text);
                if (Has<EndProcess>(result)) Fail("the process ends as if the game had started");
                // The run ended without the game: a new Install begins a new run of records.
                lastStage_ = 0;
            }
            // Any launch answer clears startChecked_, so a later desktop entry or Ready2Play needs
            // a new passed check.
            startChecked_ = false;
        }
    }

    void Apply(const Effect& effect, const MachineState&, bool& errorInStep, bool& pauseInStep, bool& newStart) {
        std::visit(
            [&](const auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, Record>) {
                    // An error record and a pause record in the same step mark a failure that
                    // restarts, which feeds Deliver's pacing check.
                    if (e.stage == workflow::kStageError) errorInStep = true;
                    if (e.stage == workflow::kStagePause) pauseInStep = true;
                    OnRecord(e);
                } else if constexpr (std::is_same_v<T, StartList>) {
                    if (listFetched_) out_.reached.insert("list asked again after it was fetched");
                    // Starting a list or an archive counts as a new start for pacing; packages and
                    // extractions do not.
                    jobs_.push_back(Job{JobKind::kList, e.tag});
                    newStart = true;
                } else if constexpr (std::is_same_v<T, StartArchive>) {
                    // Asking to decode the archive ahead once its extraction has begun or finished
                    // is a violation.
                    if (e.decodeAhead && (state_.extracted || state_.extractionTag != 0)) {
                        Fail("the archive is decoded again after its extraction began");
                    }
                    if (state_.extracted) out_.reached.insert("restart after the extraction");
                    if (hostsDead_) out_.reached.insert("restart while the list hosts are down");
                    Job job{JobKind::kArchive, e.tag, e.host};
                    jobs_.push_back(job);
                    newStart = true;
                } else if constexpr (std::is_same_v<T, StartPackages>) {
                    jobs_.push_back(Job{JobKind::kPackages, e.tag, e.host});
                } else if constexpr (std::is_same_v<T, StartExtraction>) {
                    jobs_.push_back(Job{JobKind::kExtract, e.tag});
                } else if constexpr (std::is_same_v<T, StopDownloads>) {
                    // Stopped jobs stay pending so that they still report kStopped; extractions
                    // are never stopped this way.
                    for (Job& job : jobs_) {
                        if (job.tag == e.tag && job.kind != JobKind::kExtract) job.stopped = true;
                    }
                } else if constexpr (std::is_same_v<T, StartTimer>) {
                    // A restart timer must have a positive delay. It then waits in timers_ until
                    // it is chosen or cancelled.
                    if (e.delay.count() <= 0) Fail("a restart timer without a delay");
                    timers_.push_back(e.timer);
                } else if constexpr (std::is_same_v<T, CancelTimer>) {
                    timers_.erase(std::remove(timers_.begin(), timers_.end(), e.timer), timers_.end());
                } else if constexpr (std::is_same_v<T, DeleteFile>) {
                    // Deleting by file name zeroes that file's bytes, so the next job downloads it
                    // from zero and announces nothing for it.
                    if (e.path.find("morvane.7z") != std::string::npos) files_.onDisk[0] = 0;
                    if (e.path.find("art.vpk") != std::string::npos) files_.onDisk[1] = 0;
                    if (e.path.find("data.vpk") != std::string::npos) files_.onDisk[2] = 0;
                } else if constexpr (std::is_same_v<T, ShowBox>) {
                    // Only one watchdog box may be open at a time. Showing another after the first
                    // was answered is allowed and marked as reached.
                    if (e.kind == BoxKind::kWatchdog) {
                        for (const ShowBox& open : boxes_) {
                            if (open.kind == BoxKind::kWatchdog) Fail("a second watchdog box over an open one");
                        }
                        if (++watchdogBoxes_ > 1) out_.reached.insert("watchdog box shown again");
                    }
                    if (e.kind == BoxKind::kGaveUp || e.kind == BoxKind::kNoList)
                        out_.reached.insert("gave up with a message");
                    boxes_.push_back(e);
                } else if constexpr (std::is_same_v<T, CheckGameStart>) {
                    // A new start check clears the previous pass, so the desktop entry has to wait
                    // for this check's answer.
                    startChecked_ = false;
                    checks_.push_back(e.wait);
                } else if constexpr (std::is_same_v<T, CreateShortcut>) {
                    // The desktop entry needs a passed check; its wait is then queued like any
                    // other wait.
                    if (!startChecked_) Fail("a desktop entry before the game was found able to start");
                    waits_.push_back(e.wait);
                } else if constexpr (std::is_same_v<T, LaunchGame>) {
                    // At most one successful launch per schedule, and none after a Quit record.
                    if (launches_ > 0) Fail("the game was started twice");
                    if (quitConfirmed_) Fail("the game was started after a confirmed quit");
                    launchPending_ = true;
                } else if constexpr (std::is_same_v<T, EndProcess>) {
                    // The process may end only with every download job stopped; extractions may
                    // still be pending.
                    for (const Job& job : jobs_) {
                        if (job.kind != JobKind::kExtract && !job.stopped)
                            Fail("the process ends with downloads not stopped");
                    }
                }
            },
            effect);
    }

    // Holds the stream of records to its order: percentages within 0..100, nothing after Quit,
    // only Quit after Play, rising Downloaded milestones with at most six of them, at most three
    // Decompress, and the closing Md5Check, Ready2Play and Play in sequence.
    void OnRecord(const Record& record) {
        using namespace workflow;
        const int stage = record.stage;
        if (record.values.downloadPercent < 0 || record.values.downloadPercent > 100)
            Fail("a percentage outside 0..100");
        // A record may carry a wait; it is queued so that Schedule can end it, just like a desktop
        // entry's wait.
        if (record.waitId != 0) waits_.push_back(record.waitId);
        if (lastStage_ == kStageQuit || (lastStage_ == kStagePlay && stage != kStageQuit)) {
            Fail("a record after Play or Quit");
        }
        switch (stage) {
            case kStageDownloaded:
                if (record.values.downloadPercent < lastDownloaded_) Fail("Downloaded milestones not rising");
                lastDownloaded_ = record.values.downloadPercent;
                if (++downloadedCount_ > 6) Fail("a Downloaded milestone sent twice");
                break;
            case kStageDecompress:
                if (++decompressCount_ > 3) Fail("a Decompress milestone sent twice");
                break;
            case kStageCheckStatus:
                // Md5Check needs six Downloaded milestones already sent with the last at 100, and
                // its own percentage at 100.
                if (downloadedCount_ != 6 || lastDownloaded_ != 100) {
                    out_.reached.insert("missing milestones");
                    Fail("Md5Check without the Downloaded milestones 70 and 100 before it");
                }
                if (record.values.downloadPercent != 100) Fail("Md5Check carries a download percentage under 100");
                break;
            case kStageFinish:
                if (lastStage_ != kStageCheckStatus) Fail("Ready2Play not right after Md5Check");
                if (!startChecked_) Fail("Ready2Play before the game was found able to start");
                break;
            case kStagePlay:
                if (lastStage_ != kStageFinish) Fail("Play not right after Ready2Play");
                break;
            case kStageContinue:
                // Continue needs the last Pause, Continue or Install record to be a Pause. An
                // Install record resets this, so a Continue straight after Install fails.
                if (lastPauseOrContinue_ != kStagePause) Fail("Continue without a Pause before it");
                break;
            case kStageQuit: quitConfirmed_ = true; break;
            default: break;
        }
        if (stage == kStagePause || stage == kStageContinue) lastPauseOrContinue_ = stage;
        if (stage == kStageInstall) lastPauseOrContinue_ = kStageInstall;
        lastStage_ = stage;
    }

    void CheckAfterStep(const std::string& text) {
        // listFetched_ latches once any state holds packages; a later StartList then marks the
        // list as asked for again.
        if (state_.packages) listFetched_ = true;
        // At most one start's downloads run.
        std::set<std::uint64_t> running;
        // Only unstopped download jobs count, so a stopped job still pending from a superseded
        // start may sit beside the live one.
        for (const Job& job : jobs_) {
            if (job.kind != JobKind::kExtract && !job.stopped) running.insert(job.tag);
        }
        if (running.size() > 1) Fail("two starts' downloads run at once after " + text);
        // The percentage never falls while a start runs.
        const std::uint64_t id = state_.start && !state_.start->downloadsStopped ? state_.start->id : 0;
        if (id != 0 && id == lastStartId_ && state_.progress.downloadPercent < lastPercent_) {
            Fail("the percentage fell within a start after " + text);
        }
        lastStartId_ = id;
        lastPercent_ = state_.progress.downloadPercent;
        if (state_.progress.downloadPercent > 100) Fail("a percentage above 100");
        // An ended state skips the stuck checks below.
        if (Ended(state_)) return;
        // Never stuck: something live is pending, or a usable control leads somewhere.
        bool pending = (state_.probedHost < 0 && state_.phase == Phase::kWaitingForProbe) || launchPending_ ||
                       std::find(checks_.begin(), checks_.end(), state_.finishWait) != checks_.end() ||
                       std::find(timers_.begin(), timers_.end(), state_.restartTimer) != timers_.end() ||
                       std::find(waits_.begin(), waits_.end(), state_.finishWait) != waits_.end() ||
                       std::any_of(boxes_.begin(), boxes_.end(), [&](const ShowBox& b) { return b.yesNo; });
        // Pending counts only what the current state waits for: the probe while waiting for it, a
        // launch, the check or wait of the current finish wait, the current restart timer, a
        // yes/no box, or a live job. Stale timers and waits do not keep a run alive.
        bool live = false;
        for (const Job& job : jobs_) live = live || IsLive(job);
        // Downloading or fetching the list with no live job means nothing will ever move the run
        // again.
        if (!live && (state_.phase == Phase::kDownloading || state_.phase == Phase::kFetchingList)) {
            Fail("the run shows as running with nothing running after " + text);
        }
        pending = pending || live;
        const Screen screen = ScreenOf(state_);
        // Each usable control is tried on the current state and the result is thrown away. A
        // usable control that neither changes the phase nor emits effects is a violation; any
        // other usable control counts as a way out.
        for (const auto& [control, event] : {std::pair{screen.install, Event{InstallClicked{"/games/orvandel", 200}}},
                                             std::pair{screen.pause, Event{PauseClicked{}}},
                                             std::pair{screen.continueButton, Event{ContinueClicked{200}}}}) {
            if (!control.Usable()) continue;
            StepResult tried = Step(state_, event, hosts_);
            if (tried.effects.empty() && tried.state.phase == state_.phase) {
                Fail("a usable control does nothing after " + text);
            }
            pending = true;
        }
        if (!pending) Fail("stuck after " + text);
    }

    // Every choice and chance comes from rng_; clock_ only advances clockMs_.
    std::mt19937_64 rng_;
    std::minstd_rand clock_;
    World world_;
    workflow::HostUrls hosts_;
    MachineState state_;
    std::shared_ptr<const workflow::PackageSet> packages_;
    Files files_;
    std::vector<Job> jobs_;
    // Ids of pending timers, waits and start checks. Each is erased when it is chosen, or, for
    // timers, when it is cancelled.
    std::vector<std::uint64_t> timers_, waits_, checks_;
    bool launchPending_ = false;
    bool startChecked_ = false;  // the last start check passed and nothing ended the finish since
    // Shown boxes, answered first in, first out.
    std::vector<ShowBox> boxes_;
    Outcome out_;
    // Set after the first list when the world says the list hosts die; read by HostUp and RunList.
    bool hostsDead_ = false;
    bool listFetched_ = false;
    bool quitConfirmed_ = false;
    int launches_ = 0;
    int watchdogBoxes_ = 0;
    // lastStage_ is the previous record's stage; lastPauseOrContinue_ is the last Pause, Continue
    // or Install stage.
    int lastStage_ = 0, lastPauseOrContinue_ = 0;
    // Downloaded milestone state (last percentage and count) and the Decompress count, for
    // OnRecord's order and count rules.
    int lastDownloaded_ = 0, downloadedCount_ = 0, decompressCount_ = 0;
    // Start id and percentage after the previous step, for the rule that the percentage never
    // falls.
    std::uint64_t lastStartId_ = 0;
    int lastPercent_ = 0;
    // Whether fresh progress arrived since the last failure that restarts; read by Deliver's
    // pacing check.
    bool receivedSinceFailure_ = false;
    // Fake milliseconds, sent with each download progress event.
    std::int64_t clockMs_ = 0;
};

}  // namespace

// Each call builds a fresh Simulation, so a given seed and world always give the same schedule and
// outcome.
Outcome Run(std::uint64_t seed, const World& world) {
    Simulation simulation(seed, world);
    return simulation.Run();
}

}  // namespace simulator
