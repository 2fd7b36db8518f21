// The repair and verify modes of the workflow machine, step by step.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "status/status_file.h"
#include "workflow/install_machine.h"
#include "workflow/repair_machine.h"

namespace {

using namespace workflow::machine;
using workflow::CheckResult;
using workflow::Problem;

// Bytes in one mebibyte, used for the package sizes and the download byte counts.
constexpr double kMiB = 1048576.0;

// Holds the machine state across steps. It sets up three host URLs and one package set: the
// archive at 40 MiB and art.vpk and data.vpk at 30 MiB each.
class RepairMachine : public ::testing::Test {
protected:
    RepairMachine() {
        hosts_.primary = "https://dl1.orvandel.test/en_my/";
        hosts_.cdn = "https://cdn.orvandel-online.test/";
        hosts_.secondary = "https://dl2.orvandel.test/en_my/";
        auto set = std::make_shared<workflow::PackageSet>();
        set->packages = {{"", "morvane.7z", "", 40 * kMiB, 1, 1},
                         {"", "art.vpk", "", 30 * kMiB, 2, 1},
                         {"", "data.vpk", "", 30 * kMiB, 3, 1}};
        packages_ = set;
    }

    // Runs one event through Step and keeps the new state. It appends every Record and every
    // RepairSay text so tests can check the whole history. It returns only this step's effects.
    std::vector<Effect> Do(const Event& event) {
        StepResult result = Step(state_, event, hosts_);
        state_ = std::move(result.state);
        for (const Effect& e : result.effects) {
            if (const auto r = std::get_if<Record>(&e)) records_.push_back(*r);
            if (const auto s = std::get_if<RepairSay>(&e)) said_.push_back(s->text);
        }
        return result.effects;
    }
    // A copy: the effects it came from are replaced by the next step's.
    template <typename T>
    static std::optional<T> Find(const std::vector<Effect>& effects) {
        // Returns the first effect of type T, or nothing if there is none.
        for (const Effect& e : effects) {
            if (const auto found = std::get_if<T>(&e)) return *found;
        }
        return std::nullopt;
    }
    // Builds a check result that lists the given problems.
    static CheckResult Damaged(std::vector<Problem> problems) {
        CheckResult result;
        result.problems = std::move(problems);
        return result;
    }
    // A repair of `problems` up to the list: returns the effects of the list's result.
    std::vector<Effect> UpToTheList(const CheckResult& problems, int probedHost) {
        // Each result is sent with the tag taken from the effect that started its job, so the
        // machine takes it as its current job. The list reports version 1.0.3, the same version
        // the request names.
        std::vector<Effect> fx = Do(MaintenanceRequested{Mode::kRepair, "/games/orvandel/", "1.0.3"});
        const auto verify = Find<StartVerify>(fx);
        EXPECT_TRUE(verify);
        fx = Do(Verified{verify->tag, problems});
        EXPECT_TRUE(Find<RecordInit>(fx));
        EXPECT_TRUE(Find<StartProbe>(fx));
        fx = Do(ProbeEnded{probedHost});
        const auto list = Find<StartList>(fx);
        EXPECT_TRUE(list);
        workflow::ListDone done;
        done.version = "1.0.3";
        done.list = workflow::ListOutcome::kFetched;
        done.packages = packages_;
        return Do(ListResult{list->tag, done});
    }
    // Returns the error codes of the error-stage records, in the order they were recorded.
    std::vector<std::string> ErrorCodes() const {
        std::vector<std::string> codes;
        for (const Record& r : records_) {
            if (r.stage == workflow::kStageError) codes.push_back(r.errorCode);
        }
        return codes;
    }
    // Returns how many records have the given stage.
    int Count(int stage) const {
        int n = 0;
        for (const Record& r : records_) n += r.stage == stage;
        return n;
    }

    workflow::HostUrls hosts_;
    std::shared_ptr<const workflow::PackageSet> packages_;
    MachineState state_ = InitialState();
    std::vector<Record> records_;
    std::vector<std::string> said_;
};

TEST_F(RepairMachine, APrimaryThatFailsHandsTheDownloadToTheNextHostAfterAPacedWait) {
    // Only art.vpk is damaged, and the probe picks host 0.
    std::vector<Effect> fx = UpToTheList(Damaged({{workflow::Damage::kDigest, "art.vpk", true}}), 0);
    const auto deleted = Find<DeleteFile>(fx);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->path, "/games/orvandel/art.vpk");  // the damaged package only
    const auto packages = Find<StartPackages>(fx);
    ASSERT_TRUE(packages);
    EXPECT_EQ(packages->host, 0);

    workflow::PackagesDone failed;
    failed.cause = workflow::FailureCause::kHostUnreachable;
    fx = Do(PackagesResult{packages->tag, failed, 200});
    EXPECT_FALSE(Find<StartPackages>(fx)) << "not at once";
    const auto timer = Find<StartTimer>(fx);
    ASSERT_TRUE(timer);
    // The first retry waits 1000 ms, and the failure on host 0 records code "11".
    EXPECT_EQ(timer->delay, std::chrono::milliseconds(1000));
    EXPECT_EQ(ErrorCodes(), std::vector<std::string>{"11"});

    fx = Do(TimerDue{timer->timer, 200});
    const auto again = Find<StartPackages>(fx);
    ASSERT_TRUE(again);
    // The paced restart moves to the next host, 1.
    EXPECT_EQ(again->host, 1);
    // The first start's late progress changes nothing.
    const MachineState before = state_;
    // This progress carries the first job's tag, which is no longer current, so it gives no
    // effects at all.
    EXPECT_TRUE(Do(DownloadProgress{packages->tag, 2, hosts_.primary + "x", 10 * kMiB, 1, true, 200, 0}).empty());
    EXPECT_EQ(state_.progress.downloadPercent, before.progress.downloadPercent);

    // The intact data.vpk found whole counts for nothing; art.vpk's bytes count.
    Do(DownloadProgress{again->tag, 3, hosts_.cdn + "data", 30 * kMiB, 0, false, 200, 0});
    EXPECT_EQ(state_.progress.downloadPercent, 0);
    Do(DownloadProgress{again->tag, 2, hosts_.cdn + "art", 15 * kMiB, 1, true, 200, 0});
    EXPECT_EQ(state_.progress.downloadPercent, 50);
    workflow::PackagesDone whole;
    whole.fetch = workflow::FetchOutcome::kComplete;
    fx = Do(PackagesResult{again->tag, whole, 200});
    // On completion all six Downloaded milestones are recorded.
    EXPECT_EQ(Count(workflow::kStageDownloaded), 6);
    const auto check = Find<StartVerify>(fx);
    ASSERT_TRUE(check) << "no archive to fetch: checked at once";
    EXPECT_FALSE(Find<StartRepairArchive>(fx));

    // A clean check records CheckStatus and then Finish. Finish carries a nonzero waitId, and the
    // machine ends only once that wait ends.
    fx = Do(Verified{check->tag, CheckResult{}});
    ASSERT_GE(records_.size(), 2u);
    EXPECT_EQ(records_[records_.size() - 2].stage, workflow::kStageCheckStatus);
    EXPECT_EQ(records_.back().stage, workflow::kStageFinish);
    EXPECT_NE(records_.back().waitId, 0u);
    EXPECT_FALSE(Ended(state_)) << "the last report is waited for";
    Do(WaitEnded{records_.back().waitId});
    EXPECT_TRUE(Ended(state_));
    EXPECT_EQ(state_.repair.exitCode, kRepairWhole);
    // The first record of a repair is Install.
    EXPECT_EQ(records_.front().stage, workflow::kStageInstall);
}

TEST_F(RepairMachine, AnArchiveNoHostDeliversGivesUpWithThePlainMessageAfterEachHostFailedTwice) {
    // bin/a.txt is an entry, not a package, so the archive is fetched for that one entry. The
    // probe picks host 1.
    std::vector<Effect> fx = UpToTheList(Damaged({{workflow::Damage::kMissing, "bin/a.txt"}}), 1);
    auto archive = Find<StartRepairArchive>(fx);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->entries, std::set<std::string>{"bin/a.txt"});
    std::vector<int> hosts;
    std::vector<long> delays;
    // The cap of 10 attempts keeps a machine that never gives up from looping forever.
    for (int attempt = 0; attempt < 10 && archive.has_value(); ++attempt) {
        hosts.push_back(archive->host);
        workflow::ArchiveDone failed;
        failed.cause = workflow::FailureCause::kServerError;
        fx = Do(ArchiveResult{archive->tag, failed, 200});
        const auto timer = Find<StartTimer>(fx);
        if (!timer) break;
        delays.push_back(static_cast<long>(timer->delay.count()));
        fx = Do(TimerDue{timer->timer, 200});
        archive = Find<StartRepairArchive>(fx);
    }
    // Starting from host 1, the ring runs 1, 2, 0 twice, which makes six attempts, two on each
    // host.
    EXPECT_EQ(hosts, (std::vector<int>{1, 2, 0, 1, 2, 0}));
    // Each delay doubles from 1000 ms up to a cap of 8000 ms. There are only five delays because
    // the sixth failure gives up without a timer.
    EXPECT_EQ(delays, (std::vector<long>{1000, 2000, 4000, 8000, 8000}));
    // Each failure records its host's code followed by "23". Host 1 has code 13, host 2 has 12 and
    // host 0 has 11.
    EXPECT_EQ(ErrorCodes(),
              (std::vector<std::string>{"13", "23", "12", "23", "11", "23", "13", "23", "12", "23", "11", "23"}));
    EXPECT_TRUE(Ended(state_));
    EXPECT_EQ(state_.repair.exitCode, kRepairFailed);
    ASSERT_FALSE(said_.empty());
    EXPECT_EQ(said_.back(),
              "Downloading morvane.7z failed on every download host, twice. Last error: the download host answered "
              "with a server error. The repair stopped.");
}

TEST_F(RepairMachine, AnotherVersionOnTheHostsStopsBeforeAnythingIsFetched) {
    std::vector<Effect> fx = Do(MaintenanceRequested{Mode::kRepair, "/games/orvandel/", "1.0.3"});
    fx = Do(Verified{Find<StartVerify>(fx)->tag, Damaged({{workflow::Damage::kMissing, "art.vpk", true}})});
    fx = Do(ProbeEnded{2});
    workflow::ListDone done;
    // The hosts serve 1.0.4 while the request names 1.0.3.
    done.version = "1.0.4";
    done.list = workflow::ListOutcome::kFetched;
    done.packages = packages_;
    fx = Do(ListResult{Find<StartList>(fx)->tag, done});
    // Nothing is deleted or fetched, and only Install is recorded.
    EXPECT_FALSE(Find<DeleteFile>(fx));
    EXPECT_FALSE(Find<StartPackages>(fx));
    EXPECT_TRUE(Ended(state_));
    EXPECT_EQ(state_.repair.exitCode, kRepairNewerVersion);
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_EQ(records_[0].stage, workflow::kStageInstall);
}

// A verify only checks; a repair of a whole game records nothing and asks no host.
TEST_F(RepairMachine, AVerifyAndARepairOfAWholeGameOnlyCheck) {
    // Each case gives the mode, whether the check finds damage, and the expected exit status.
    struct Case {
        Mode mode;
        bool damaged;
        int exit;
    } cases[] = {
        {Mode::kVerify, false, 0},
        {Mode::kVerify, true, 1},
        {Mode::kRepair, false, 0},
    };
    for (const Case& c : cases) {
        // The state and the records are reset for each case, so the cases do not see each other's
        // history.
        state_ = InitialState();
        records_.clear();
        std::vector<Effect> fx = Do(MaintenanceRequested{c.mode, "/games/orvandel/", "1.0.3"});
        const auto verify = Find<StartVerify>(fx);
        ASSERT_TRUE(verify);
        fx =
            Do(Verified{verify->tag, c.damaged ? Damaged({{workflow::Damage::kMissing, "bin/a.txt"}}) : CheckResult{}});
        // Each of these runs ends on the check result alone.
        EXPECT_TRUE(Ended(state_));
        EXPECT_EQ(state_.repair.exitCode, c.exit);
        EXPECT_TRUE(records_.empty());
        EXPECT_FALSE(Find<StartProbe>(fx));
        EXPECT_FALSE(Find<PrepareFolders>(fx));
    }
}

}  // namespace
