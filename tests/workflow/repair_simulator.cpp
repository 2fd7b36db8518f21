/*
 * Drives the repair machine through randomized runs and checks its rules at every step. The
 * constructor rolls a world from the seed: which hosts are down, whether the probe stays silent,
 * and which packages and archive entries are damaged. Run sends a repair request, then Schedule
 * repeatedly picks one pending thing at random to happen next: a probe answer, one step of a job,
 * a due timer or an ending report wait. Deliver steps the machine, rejects any change caused by a
 * superseded job's event, and turns the effects into simulated jobs, timers and waits. It then
 * checks the invariants, keeping the first violation together with a log of the schedule. At the
 * end, CheckEnd judges the exit status against the records sent.
 */
#include "tests/workflow/repair_simulator.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

#include "status/status_file.h"
#include "tests/workflow/simulator_support.h"
#include "workflow/install_machine.h"
#include "workflow/repair_machine.h"

namespace simulator {
namespace {

using namespace workflow::machine;
using workflow::ArchiveDone;
using workflow::CheckResult;
using workflow::ExtractDone;
using workflow::ExtractOutcome;
using workflow::FailedPackage;
using workflow::FailureCause;
using workflow::FetchOutcome;
using workflow::ListDone;
using workflow::ListOutcome;
using workflow::PackagesDone;
using workflow::Problem;

constexpr double kMiB = 1048576.0;
// Index 0 is the archive and 1 and 2 are the packages. The same index names a file in a job's done
// array, and a progress report's kind is this index plus 1.
constexpr double kSizes[3] = {40 * kMiB, 30 * kMiB, 30 * kMiB};  // archive, art, data
const char* const kFolder = "/games/orvandel/";

// Kinds of simulated background work, each started by one machine effect.
enum class JobKind { kVerify, kList, kPackages, kArchive, kExtract };

// One simulated job. tag is the tag of the effect that started it, so its results go back under
// that tag. done holds the bytes reached per file, indexed like kSizes, and extracted holds the
// extracted byte count. stopped is set by StopDownloads so the job's next step reports a stop.
struct Job {
    JobKind kind;
    std::uint64_t tag = 0;
    int host = 0;
    bool stopped = false;
    double done[3] = {};
    std::uint64_t extracted = 0;
};

// A started timer. It is removed when it falls due or is cancelled.
struct Timer {
    std::uint64_t id = 0;
    std::chrono::milliseconds delay{0};
};

class RepairSimulation {
public:
    RepairSimulation(std::uint64_t seed, const RepairWorld& world) : rng_(seed), world_(world) {
        hosts_.primary = "https://dl1.orvandel.test/en_my/";
        hosts_.cdn = "https://cdn.orvandel-online.test/";
        hosts_.secondary = "https://dl2.orvandel.test/en_my/";
        state_ = InitialState(std::chrono::milliseconds(1000), std::chrono::milliseconds(8000));
        auto set = std::make_shared<workflow::PackageSet>();
        set->packages = {{"", "morvane.7z", "", kSizes[0], 1, 1},
                         {"", "art.vpk", "", kSizes[1], 2, 1},
                         {"", "data.vpk", "", kSizes[2], 3, 1}};
        // 40 MiB of archive and 60 MiB of packages make a 100 MiB total.
        set->archiveMiB = kSizes[0] / kMiB;
        set->dataMiB = (kSizes[1] + kSizes[2]) / kMiB;
        set->totalMiB = set->archiveMiB + set->dataMiB;
        packages_ = set;
        // Each host is down on its own chance. downHost can force one host down on top of that.
        for (bool& down : hostDown_) down = Chance(world_.hostDown);
        if (world_.downHost >= 0 && world_.downHost < 3) hostDown_[world_.downHost] = true;
        probeSilent_ = Chance(world_.probeSilent);
        // Unless the world is already whole, art.vpk is damaged with a 40 percent chance and
        // data.vpk with 30 percent, and 0 to 3 archive entries are damaged. If nothing was picked,
        // one entry is forced, so a damaged world always has at least one problem.
        if (!Chance(world_.wholeAlready)) {
            if (Chance(0.4)) damage_.problems.push_back(Problem{workflow::Damage::kDigest, "art.vpk", true});
            if (Chance(0.3)) damage_.problems.push_back(Problem{workflow::Damage::kMissing, "data.vpk", true});
            int entries = Pick(4);
            if (damage_.problems.empty() && entries == 0) entries = 1;
            for (int i = 0; i < entries; ++i) {
                damage_.problems.push_back(Problem{workflow::Damage::kDigest, "bin/file" + std::to_string(i)});
                entriesDamaged_ = true;
            }
        }
    }

    // The loop stops at maxSteps, at the first violation, or when the machine ends. A run that has
    // not ended by then counts as a violation. The end checks run only on a run that ended with no
    // violation.
    RepairOutcome Run() {
        Deliver(MaintenanceRequested{Mode::kRepair, kFolder, "1.0.3"}, "repair requested");
        for (int step = 0; step < world_.maxSteps && out_.violation.empty() && !Ended(state_); ++step) {
            if (!Schedule()) break;
        }
        if (out_.violation.empty() && !Ended(state_)) Fail("the repair did not end within the schedule");
        out_.exitCode = state_.repair.exitCode;
        if (out_.violation.empty() && Ended(state_)) CheckEnd();
        return out_;
    }

private:
    // Draws uniformly from [0, 1), so a p of 0 never fires and a p of 1 always does.
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    // Returns a value from 0 to n - 1, so n must be at least 1.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    // Keeps only the first violation, since later ones may only follow from it.
    void Fail(const std::string& what) {
        if (out_.violation.empty()) out_.violation = what;
    }

    // Collects every action that could happen now and runs one of them, picked uniformly. It
    // returns false, with a violation, when nothing is pending.
    bool Schedule() {
        std::vector<std::function<void()>> choices;
        // The probe answers at most once and never when silent. It names a random host from 0 to
        // 2.
        if (probeAsked_ && !probeAnswered_ && !probeSilent_) {
            choices.push_back([this] {
                probeAnswered_ = true;
                const int host = Pick(3);
                Deliver(ProbeEnded{host}, "probe chooses host " + std::to_string(host));
            });
        }
        // Each job can advance by one step.
        for (std::size_t i = 0; i < jobs_.size(); ++i) choices.push_back([this, i] { RunJob(i); });
        for (std::size_t i = 0; i < timers_.size(); ++i) {
            // The probe's time limit is far longer than a probe takes: unless the world lets them
            // race, it runs out only on a silent probe.
            const bool probeLimit = timers_[i].id == state_.repair.probeTimer;
            if (probeLimit && !probeSilent_ && !world_.probeRaces) continue;
            choices.push_back([this, i] {
                // The timer is copied before it is erased. timerStep_ is set during this delivery
                // so that OnDownloadStart treats a restart caused by this timer as paced.
                const Timer timer = timers_[i];
                timers_.erase(timers_.begin() + static_cast<long>(i));
                timerStep_ = true;
                Deliver(TimerDue{timer.id, 200}, "timer " + std::to_string(timer.id) + " due");
                timerStep_ = false;
            });
        }
        for (std::size_t i = 0; i < waits_.size(); ++i) {
            choices.push_back([this, i] {
                // The wait is copied before it is erased from the list.
                const std::uint64_t wait = waits_[i];
                waits_.erase(waits_.begin() + static_cast<long>(i));
                Deliver(WaitEnded{wait}, "report wait " + std::to_string(wait) + " ends");
            });
        }
        if (choices.empty()) {
            Fail("stuck: nothing pending before the repair ended");
            return false;
        }
        choices[static_cast<std::size_t>(Pick(static_cast<int>(choices.size())))]();
        return true;
    }

    // The job is erased before its result is delivered. That way the result's own effects and
    // CheckAfterStep see it gone, and it does not count as a live download.
    void Finish(std::size_t index, const Event& event, const std::string& text) {
        jobs_.erase(jobs_.begin() + static_cast<long>(index));
        Deliver(event, text);
    }

    static std::string Tag(const Job& job) { return "job " + std::to_string(job.tag); }

    void RunJob(std::size_t index) {
        // A copy, since Finish erases the job from jobs_.
        const Job job = jobs_[index];
        switch (job.kind) {
            case JobKind::kVerify: {
                CheckResult result;
                // The first check returns the rolled damage. Later checks are clean unless the
                // stillDamaged chance adds a new problem.
                if (!verified_) {
                    result = damage_;
                } else if (Chance(world_.stillDamaged)) {
                    result.problems.push_back(Problem{workflow::Damage::kMissing, "bin/other"});
                }
                verified_ = true;
                lastCheckClean_ = result.problems.empty();
                // A later check that still finds problems marks the "still damaged" path as
                // reached.
                if (!result.problems.empty() && verifiedOnce_) out_.reached.insert("still damaged");
                verifiedOnce_ = true;
                return Finish(index, Verified{job.tag, result},
                              Tag(job) + " check finds " + std::to_string(result.problems.size()) + " problems");
            }
            case JobKind::kList: {
                ListDone done;
                // With noVersion the result is empty. A newer version sets newer_, and any
                // DeleteFile after that counts as a violation. With noList the result carries a
                // version but no list.
                if (Chance(world_.noVersion)) return Finish(index, ListResult{job.tag, done}, Tag(job) + " no version");
                done.version = Chance(world_.newerVersion) ? "1.0.4" : "1.0.3";
                if (done.version != "1.0.3") newer_ = true;
                if (Chance(world_.noList)) {
                    return Finish(index, ListResult{job.tag, done}, Tag(job) + " no list");
                }
                done.list = ListOutcome::kFetched;
                done.packages = packages_;
                return Finish(index, ListResult{job.tag, done}, Tag(job) + " list of " + done.version);
            }
            case JobKind::kPackages:
            case JobKind::kArchive: return RunDownload(index);
            case JobKind::kExtract: return RunExtract(index);
        }
    }

    // Each call moves a download one step. A stopped job reports a stop. A down host or a failed
    // jobFails roll reports a failure. Otherwise the first unfinished file advances. Once every
    // file is done, the job reports completion, which may include a failed check.
    void RunDownload(std::size_t index) {
        Job& job = jobs_[index];
        const bool archive = job.kind == JobKind::kArchive;
        if (job.stopped) {
            const Job copy = job;
            if (archive) {
                ArchiveDone done;
                done.fetch = FetchOutcome::kStopped;
                return Finish(index, ArchiveResult{copy.tag, done, 200}, Tag(copy) + " archive stopped");
            }
            PackagesDone done;
            done.fetch = FetchOutcome::kStopped;
            return Finish(index, PackagesResult{copy.tag, done, 200}, Tag(copy) + " packages stopped");
        }
        // A down host gives kHostUnreachable, and any other failure gives kServerError.
        if (hostDown_[job.host] || Chance(world_.jobFails)) {
            const Job copy = job;
            const FailureCause cause =
                hostDown_[copy.host] ? FailureCause::kHostUnreachable : FailureCause::kServerError;
            if (archive) {
                ArchiveDone done;
                done.cause = cause;
                return Finish(index, ArchiveResult{copy.tag, done, 200},
                              Tag(copy) + " archive fails on host " + std::to_string(copy.host));
            }
            PackagesDone done;
            done.cause = cause;
            return Finish(index, PackagesResult{copy.tag, done, 200},
                          Tag(copy) + " packages fail on host " + std::to_string(copy.host));
        }
        // The files of the job in order; an intact package is found complete and reported whole.
        const int first = archive ? 0 : 1, last = archive ? 0 : 2;
        for (int f = first; f <= last; ++f) {
            if (job.done[f] >= kSizes[f]) continue;
            // An intact package is not fetched: it is reported at full size with the received flag
            // false.
            const bool fetched = archive || Damaged(f == 1 ? "art.vpk" : "data.vpk");
            // A damaged file gains 1 to 12 MiB per step, capped at its size. For example, 25 MiB
            // of art.vpk plus 9 MiB gives 30 MiB.
            job.done[f] = fetched ? std::min(kSizes[f], job.done[f] + (1 + Pick(12)) * kMiB) : kSizes[f];
            const std::string url = HostUrl(hosts_, job.host) + "1.0.3/" + std::to_string(f);
            const Job copy = job;
            Deliver(
                DownloadProgress{copy.tag, f + 1, url, copy.done[f], 500, fetched, 200, 0},
                Tag(copy) + " file " + std::to_string(f) + " at " + std::to_string(int(copy.done[f] / kMiB)) + " MiB");
            // Only one progress report is sent per step.
            return;
        }
        const Job copy = job;
        if (archive) {
            ArchiveDone done;
            done.fetch = FetchOutcome::kComplete;
            // The archive fails its check with the checkFails chance.
            done.checked = !Chance(world_.checkFails);
            done.path = std::string(kFolder) + "tmp_download/morvane.7z";
            return Finish(index, ArchiveResult{copy.tag, done, 200},
                          Tag(copy) + (done.checked ? " archive checked" : " archive fails its check"));
        }
        PackagesDone done;
        done.fetch = FetchOutcome::kComplete;
        // A failed check picks art or data with equal chance.
        if (Chance(world_.checkFails)) done.failedCheck = Chance(0.5) ? FailedPackage::kArt : FailedPackage::kData;
        Finish(index, PackagesResult{copy.tag, done, 200},
               Tag(copy) + (done.failedCheck == FailedPackage::kNone ? " packages checked" : " a package fails"));
    }

    // Each step adds 1 to 4 MiB toward 12 MiB of a 90 MiB total. When the extractFails roll hits,
    // the job ends early as failed. A job called at 12 MiB or more ends as extracted.
    void RunExtract(std::size_t index) {
        Job& job = jobs_[index];
        // Only the damaged entries are written: the count stops short of the archive's total.
        const std::uint64_t total = 90u << 20, reached = 12u << 20;
        if (job.extracted < reached && !Chance(world_.extractFails)) {
            job.extracted = std::min<std::uint64_t>(reached, job.extracted + ((1u + Pick(4)) << 20));
            const Job copy = job;
            return Deliver(ExtractProgress{copy.tag, total, copy.extracted},
                           Tag(copy) + " extraction at " + std::to_string(copy.extracted >> 20) + " MiB");
        }
        ExtractDone done;
        done.outcome = job.extracted >= reached ? ExtractOutcome::kExtracted : ExtractOutcome::kFailed;
        if (done.outcome == ExtractOutcome::kFailed) done.failureText = "Extracting morvane.7z stopped: damaged.";
        const Job copy = job;
        Finish(index, ExtractResult{copy.tag, done, 200},
               Tag(copy) + (done.outcome == ExtractOutcome::kExtracted ? " extraction ends" : " extraction fails"));
    }

    // Compares problem paths exactly, so an entry's path never matches a package name.
    bool Damaged(const std::string& path) const {
        return std::any_of(damage_.problems.begin(), damage_.problems.end(),
                           [&](const Problem& p) { return p.path == path; });
    }

    // Packs the fields a stale event must not change into one string: phase, job, host, download
    // percent, extract bar, restart timer, start id and exit status.
    static std::string Digest(const MachineState& s) {
        char text[200];
        std::snprintf(text, sizeof text, "%d %llu %d %d %d %llu %llu %d", static_cast<int>(s.repair.phase),
                      static_cast<unsigned long long>(s.repair.job), s.repair.host, s.progress.downloadPercent,
                      s.progress.extractBar, static_cast<unsigned long long>(s.repair.restartTimer),
                      static_cast<unsigned long long>(s.start ? s.start->id : 0), s.repair.exitCode);
        return text;
    }

    // An event whose TagOf is 0 is never stale. Progress is stale unless it matches the running
    // start while its downloads are not stopped. Any other event is stale unless its tag is the
    // current repair job.
    bool Stale(const MachineState& before, const Event& event) const {
        const std::uint64_t tag = TagOf(event);
        if (tag == 0) return false;
        if (std::holds_alternative<DownloadProgress>(event)) {
            return !(before.start && before.start->id == tag && !before.start->downloadsStopped);
        }
        return tag != before.repair.job;
    }

    // The order matters here. phaseBefore_ is saved before the step so OnHostFailure can tell
    // which fetch failed. The stale check compares the states before and after the step, and the
    // invariants run only after all effects are applied.
    void Deliver(const Event& event, const std::string& text) {
        out_.schedule.push_back(text);
        const MachineState before = state_;
        const bool stale = Stale(before, event);
        phaseBefore_ = before.repair.phase;
        StepResult result = Step(before, event, hosts_);
        if (stale && (Digest(result.state) != Digest(before) || !result.effects.empty())) {
            Fail("a superseded job's event changed the repair: " + text);
        }
        state_ = std::move(result.state);
        if (std::holds_alternative<DownloadProgress>(event) && !stale) {
            // Bytes of a file fetched again are progress only past where that file once stood.
            const auto& step = std::get<DownloadProgress>(event);
            // highWater_ keeps the furthest received bytes per file across restarts. For example,
            // if art.vpk reached 20 MiB on one host, a restart's reports at 10 MiB do not count as
            // progress until they pass 20 MiB.
            double& furthest = highWater_[step.kind - 1];
            if (step.received && step.bytes > furthest) {
                furthest = step.bytes;
                progressSinceFailure_ = true;
            }
        }
        for (const Effect& effect : result.effects) Apply(effect, text);
        CheckAfterStep(text);
    }

    void Apply(const Effect& effect, const std::string& text) {
        // Turns each effect into simulated work and rejects effects that belong only to an
        // install.
        std::visit(
            [&](const auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, Record>) {
                    OnRecord(e, text);
                } else if constexpr (std::is_same_v<T, RecordInit>) {
                    // The start-up report must come before any record.
                    if (!records_.empty()) Fail("the start-up report after another record");
                    initSent_ = true;
                } else if constexpr (std::is_same_v<T, StartVerify>) {
                    jobs_.push_back(Job{JobKind::kVerify, e.tag});
                } else if constexpr (std::is_same_v<T, workflow::machine::StartProbe>) {
                    probeAsked_ = true;
                } else if constexpr (std::is_same_v<T, StartList>) {
                    // A repair's list must be asked for with an empty version.
                    if (!e.version.empty()) Fail("a repair's list asked with a version: it judges the hosts' own");
                    jobs_.push_back(Job{JobKind::kList, e.tag});
                } else if constexpr (std::is_same_v<T, StartPackages>) {
                    OnDownloadStart(e.host, text);
                    jobs_.push_back(Job{JobKind::kPackages, e.tag, e.host});
                } else if constexpr (std::is_same_v<T, StartRepairArchive>) {
                    if (e.entries.empty()) Fail("the archive fetched with no entry to restore");
                    OnDownloadStart(e.host, text);
                    jobs_.push_back(Job{JobKind::kArchive, e.tag, e.host});
                } else if constexpr (std::is_same_v<T, StartArchive>) {
                    Fail("a repair fetches the whole archive for an install");
                } else if constexpr (std::is_same_v<T, StartRepairExtraction>) {
                    jobs_.push_back(Job{JobKind::kExtract, e.tag});
                } else if constexpr (std::is_same_v<T, StopDownloads>) {
                    // A stopped job stays in jobs_ until RunDownload reports its stop.
                    for (Job& job : jobs_) {
                        if (job.tag == e.tag) job.stopped = true;
                    }
                } else if constexpr (std::is_same_v<T, StartTimer>) {
                    if (e.delay.count() <= 0) Fail("a timer without a delay");
                    timers_.push_back(Timer{e.timer, e.delay});
                } else if constexpr (std::is_same_v<T, CancelTimer>) {
                    // Removes every timer with the cancelled id.
                    timers_.erase(
                        std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == e.timer; }),
                        timers_.end());
                } else if constexpr (std::is_same_v<T, DeleteFile>) {
                    if (newer_) Fail("a file deleted when the hosts serve another version");
                    const bool package = e.path.ends_with("art.vpk") || e.path.ends_with("data.vpk");
                    // A deleted package must be a damaged one. Only the file name after the last
                    // slash is compared with the problem paths.
                    if (package && !Damaged(e.path.substr(e.path.rfind('/') + 1))) Fail("an intact package deleted");
                } else if constexpr (std::is_same_v<T, RepairSay>) {
                    // The give-up message is valid only when every host has failed at least twice
                    // in a row.
                    if (e.text.find("failed on every download host, twice") != std::string::npos) {
                        gaveUp_ = true;
                        out_.reached.insert("gave up with a message");
                        for (int host = 0; host < 3; ++host) {
                            if (streak_[host] < 2) Fail("gave up before every host failed twice: " + text);
                        }
                    }
                } else if constexpr (std::is_same_v<T, ShowBox> || std::is_same_v<T, LaunchGame> ||
                                     std::is_same_v<T, CreateShortcut> || std::is_same_v<T, WriteManifest> ||
                                     std::is_same_v<T, EndProcess> || std::is_same_v<T, StartExtraction>) {
                    Fail("an install's effect in a repair: " + text);
                }
            },
            effect);
    }

    // A download (re)starts: after a failure on the next host of the ring, paced unless the
    // failed one got further.
    void OnDownloadStart(int host, const std::string& text) {
        // failedHost_ is 0 or more only right after a host failure. The restart must then be on
        // the next host of the ring: a failure on 2 restarts on 0. An unpaced restart passes only
        // if the failed host had made progress first.
        if (failedHost_ >= 0) {
            out_.reached.insert("moved along the ring");
            if (host != (failedHost_ + 1) % 3) Fail("a restart not on the next host of the ring: " + text);
            if (!timerStep_ && !progressBeforeFailure_) Fail("a restart without pacing: " + text);
        }
        failedHost_ = -1;
    }

    // Checks the record order: Install comes first, after the start-up report, and nothing comes
    // after Finish. Each stage then has its own rules.
    void OnRecord(const Record& record, const std::string& text) {
        using namespace workflow;
        const int stage = record.stage;
        if (finishRecorded_) Fail("a record after Ready2Play: " + text);
        if (records_.empty() && stage != kStageInstall) Fail("a repair's first record is not Install");
        if (!initSent_) Fail("a record before the start-up report");
        if (record.values.downloadPercent < 0 || record.values.downloadPercent > 100) Fail("a percentage out of range");
        switch (stage) {
            case kStageDownloaded:
                if (record.values.downloadPercent < lastDownloaded_) Fail("Downloaded milestones not rising");
                lastDownloaded_ = record.values.downloadPercent;
                // A repair sends six Downloaded milestones in all.
                if (++downloaded_ > 6) Fail("a Downloaded milestone sent twice");
                break;
            case kStageDecompress:
                // A repair sends three Decompress milestones in all.
                if (++decompressed_ > 3) Fail("a Decompress milestone sent twice");
                break;
            case kStageCheckStatus:
                // CheckStatus needs all six Downloaded milestones ending at 100. It needs all
                // three Decompress milestones when entries were damaged, and a clean last check.
                if (downloaded_ != 6 || lastDownloaded_ != 100) Fail("Md5Check without every Downloaded milestone");
                if (entriesDamaged_ && decompressed_ != 3) Fail("Md5Check without every Decompress milestone");
                if (!lastCheckClean_) Fail("Md5Check on an install still damaged");
                checkRecorded_ = true;
                break;
            case kStageFinish:
                // records_ holds stage numbers, so Finish must follow a CheckStatus record
                // directly.
                if (records_.empty() || records_.back() != kStageCheckStatus)
                    Fail("Ready2Play not right after Md5Check");
                if (record.waitId == 0) Fail("Ready2Play not waited for");
                // Queued so that Schedule can end this wait later.
                waits_.push_back(record.waitId);
                finishRecorded_ = true;
                break;
            case kStageError:
                if (record.errorCode == "11" || record.errorCode == "12" || record.errorCode == "13") {
                    // Code 11 means host 0, code 13 means host 1, and code 12 means host 2.
                    const int host = record.errorCode == "11" ? 0 : record.errorCode == "13" ? 1 : 2;
                    OnHostFailure(host);
                }
                break;
            case kStageInstall:
                if (!records_.empty()) Fail("Install recorded twice");
                break;
            default: Fail("a stage a repair never records: " + std::to_string(stage));
        }
        records_.push_back(stage);
    }

    // streak_ counts each host's failures since the last reset. The counts are reset when a byte
    // beyond a file's high-water mark arrived since the last failure, or when the failing step
    // switches between archive and packages. progressBeforeFailure_ keeps the progress flag for
    // OnDownloadStart, and the flag is then cleared for the next attempt.
    void OnHostFailure(int host) {
        if (progressSinceFailure_) std::fill(std::begin(streak_), std::end(streak_), 0);
        const std::string step = phaseBefore_ == RepairPhase::kFetchingArchive ? "archive" : "packages";
        if (step != streakStep_) std::fill(std::begin(streak_), std::end(streak_), 0);
        streakStep_ = step;
        ++streak_[host];
        progressBeforeFailure_ = progressSinceFailure_;
        progressSinceFailure_ = false;
        failedHost_ = host;
    }

    // After each step the percent must not fall and must stay at or below 100, and at most one
    // unstopped download may run. An ended repair must have no download running. Otherwise
    // something pending must still be able to move the machine: its current job, its restart or
    // probe timer, a wait whose id equals the job, or a probe that will answer.
    void CheckAfterStep(const std::string& text) {
        const ProgressValues& p = state_.progress;
        if (p.downloadPercent < lastPercent_) Fail("the percentage fell after " + text);
        if (p.downloadPercent > 100) Fail("a percentage above 100");
        lastPercent_ = p.downloadPercent;
        std::set<std::uint64_t> live;
        for (const Job& job : jobs_) {
            if ((job.kind == JobKind::kPackages || job.kind == JobKind::kArchive) && !job.stopped) live.insert(job.tag);
        }
        if (live.size() > 1) Fail("two downloads run at once after " + text);
        if (Ended(state_)) {
            for (const Job& job : jobs_) {
                if ((job.kind == JobKind::kPackages || job.kind == JobKind::kArchive) && !job.stopped)
                    Fail("the repair ended with a download running");
            }
            return;
        }
        const RepairRecord& r = state_.repair;
        bool pending =
            std::any_of(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.tag == r.job && !j.stopped; });
        pending = pending || std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) {
                      return t.id == r.restartTimer || t.id == r.probeTimer;
                  });
        pending = pending || std::find(waits_.begin(), waits_.end(), r.job) != waits_.end();
        pending = pending || (r.phase == RepairPhase::kWaitingForProbe && probeAsked_ && !probeSilent_);
        if (!pending) Fail("stuck after " + text);
    }

    // A world with no damage must end whole, with no records and no start-up report. Otherwise
    // each exit status needs the records that go with it.
    void CheckEnd() {
        const int code = state_.repair.exitCode;
        out_.reached.insert("exit " + std::to_string(code));
        if (damage_.problems.empty()) {
            if (code != kRepairWhole || !records_.empty() || initSent_) Fail("a whole game is not left alone");
            return;
        }
        switch (code) {
            case kRepairWhole:
                if (!checkRecorded_ || !finishRecorded_ || !lastCheckClean_) Fail("whole again without its records");
                break;
            case kRepairStillDamaged:
                if (lastCheckClean_ || checkRecorded_) Fail("still damaged said of a whole game");
                break;
            case kRepairNewerVersion:
                if (records_ != std::vector<int>{workflow::kStageInstall})
                    Fail("another version recorded more than Install");
                break;
            case kRepairFailed:
                // A give-up that sent its message passes even without a trailing error record.
                if (!gaveUp_ && (records_.empty() || records_.back() != workflow::kStageError))
                    Fail("a failed repair without its error recorded");
                break;
            default: Fail("an exit status a repair never has: " + std::to_string(code));
        }
    }

    std::mt19937_64 rng_;
    RepairWorld world_;
    workflow::HostUrls hosts_;
    MachineState state_;
    std::shared_ptr<const workflow::PackageSet> packages_;
    CheckResult damage_;
    bool entriesDamaged_ = false;
    // Which hosts the rolled world has down, indexed by host number.
    bool hostDown_[3] = {};
    bool probeSilent_ = false, probeAsked_ = false, probeAnswered_ = false;
    std::vector<Job> jobs_;
    std::vector<Timer> timers_;
    std::vector<std::uint64_t> waits_;
    bool timerStep_ = false;
    bool verified_ = false, verifiedOnce_ = false, lastCheckClean_ = false, newer_ = false;
    bool initSent_ = false, checkRecorded_ = false, finishRecorded_ = false, gaveUp_ = false;
    // Stage numbers of every record, in the order they were sent.
    std::vector<int> records_;
    int downloaded_ = 0, lastDownloaded_ = 0, decompressed_ = 0, lastPercent_ = 0;
    // Failures per host since the last reset, read when the repair gives up.
    int streak_[3] = {};
    std::string streakStep_;
    // The host of the failure just recorded, or -1 once a download has started.
    int failedHost_ = -1;
    RepairPhase phaseBefore_ = RepairPhase::kVerifying;
    // The furthest received bytes per file, indexed by progress kind minus 1.
    double highWater_[3] = {};
    bool progressSinceFailure_ = false, progressBeforeFailure_ = false;
    RepairOutcome out_;
};

}  // namespace

// All random choices come from one generator seeded with seed.
RepairOutcome RunRepair(std::uint64_t seed, const RepairWorld& world) {
    RepairSimulation simulation(seed, world);
    return simulation.Run();
}

}  // namespace simulator
