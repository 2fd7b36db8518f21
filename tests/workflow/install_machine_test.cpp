#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "workflow/install_machine.h"
#include "status/status_file.h"
#include "workflow/workflow_screen.h"

namespace workflow::machine {
namespace {

class MachineTest : public ::testing::Test {
protected:
    MachineTest() {
        hosts_.primary = "https://dl1.orvandel.test/en_my/";
        hosts_.cdn = "https://cdn.orvandel-online.test/";
        hosts_.secondary = "https://dl2.orvandel.test/en_my/";
        auto set = std::make_shared<PackageSet>();
        set->packages = {{"", "morvane.7z", "", 4194304, 1, 1}, {"", "art.vpk", "", 2097152, 2, 1},
                         {"", "data.vpk", "", 2097152, 3, 1}};
        set->archiveMiB = 4;
        set->dataMiB = 4;
        set->totalMiB = 8;
        packages_ = set;
    }

    std::vector<Effect> Do(const Event& event) {
        StepResult result = Step(state_, event, hosts_);
        state_ = std::move(result.state);
        for (const Effect& effect : result.effects) {
            if (const auto* record = std::get_if<Record>(&effect)) {
                records_.push_back(std::to_string(record->stage) + (record->errorCode.empty() ? "" : ":" + record->errorCode));
            }
        }
        return result.effects;
    }

    // Install clicked with the probe done on `host`, the list fetched: both downloads run.
    void Downloading(int host = 0) {
        Do(ProbeEnded{host});
        Do(InstallClicked{"/games/orvandel", 100});
        ListDone list;
        list.version = "1.0";
        list.list = ListOutcome::kFetched;
        list.packages = packages_;
        Do(ListResult{state_.start->id, list});
        ASSERT_EQ(state_.phase, Phase::kDownloading);
        records_.clear();
    }

    template <typename T>
    static const T* Find(const std::vector<Effect>& effects) {
        for (const Effect& effect : effects) {
            if (const auto* found = std::get_if<T>(&effect)) return found;
        }
        return nullptr;
    }

    HostUrls hosts_;
    std::shared_ptr<const PackageSet> packages_;
    MachineState state_ = InitialState();
    std::vector<std::string> records_;
};

// Each failure row: its records in order, the run state while the restart waits, and the host
// the restart goes to.
TEST_F(MachineTest, FailureRowsRecordInOrderAndRestartOnTheirHost) {
    struct Row {
        const char* name;
        std::function<Event(std::uint64_t)> failure;
        std::vector<std::string> records;
        RunState runState;
        int restartHost;
    };
    auto archive = [](FetchOutcome fetch, bool checked) {
        return [=](std::uint64_t tag) -> Event {
            ArchiveDone done;
            done.fetch = fetch;
            done.checked = checked;
            done.path = "/games/orvandel/tmp_download/morvane.7z";
            return ArchiveResult{tag, done, 100};
        };
    };
    auto packages = [](FetchOutcome fetch, FailedPackage failed) {
        return [=](std::uint64_t tag) -> Event {
            PackagesDone done;
            done.fetch = fetch;
            done.failedCheck = failed;
            return PackagesResult{tag, done, 100};
        };
    };
    const Row rows[] = {
        {"archive download", archive(FetchOutcome::kFailed, false), {"11:13", "11:23", "6"}, kRunFailed, 2},
        {"archive check", archive(FetchOutcome::kComplete, false), {"6", "11:33"}, kRunPaused, 1},
        {"packages download", packages(FetchOutcome::kFailed, FailedPackage::kNone), {"11:13", "6"}, kRunFailed, 2},
        {"art check", packages(FetchOutcome::kComplete, FailedPackage::kArt), {"11:21", "6", "11:31"}, kRunPaused, 1},
        {"data check", packages(FetchOutcome::kComplete, FailedPackage::kData), {"11:22", "6", "11:32"}, kRunPaused, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        state_ = InitialState();
        Downloading(1);
        std::vector<Effect> effects = Do(row.failure(state_.start->id));
        EXPECT_EQ(records_, row.records);
        EXPECT_EQ(state_.phase, Phase::kRestartPending);
        EXPECT_EQ(RunStateOf(state_), row.runState);
        ASSERT_NE(Find<StopDownloads>(effects), nullptr);
        ASSERT_NE(Find<StartTimer>(effects), nullptr);  // no progress since the start: the restart is paced
        const StartTimer timer = *Find<StartTimer>(effects);
        EXPECT_EQ(timer.delay, std::chrono::milliseconds(1000));
        effects = Do(TimerDue{timer.timer, 100});
        const StartArchive* restart = Find<StartArchive>(effects);
        ASSERT_NE(restart, nullptr);
        EXPECT_EQ(restart->host, row.restartHost);
        EXPECT_EQ(Find<StartList>(effects), nullptr);  // the list fetched once serves every start
    }
}

TEST_F(MachineTest, NoVersionFromAnyHostGivesTheButtonBackWithAMessage) {
    Do(ProbeEnded{0});
    Do(InstallClicked{"/games/orvandel", 100});
    records_.clear();
    ListDone list;
    list.versionErrors = {ErrorCode::kPrimaryHostFailed, ErrorCode::kSecondaryHostFailed, ErrorCode::kNoVersion};
    std::vector<Effect> effects = Do(ListResult{state_.start->id, list});
    EXPECT_EQ(records_, (std::vector<std::string>{"11:11", "11:12", "11:24"}));
    EXPECT_EQ(state_.phase, Phase::kIdle);
    const ShowBox* box = Find<ShowBox>(effects);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->kind, BoxKind::kNoList);
    EXPECT_NE(box->text.find("version file"), std::string::npos) << box->text;
    EXPECT_TRUE(ScreenOf(state_).install.Usable());
}

TEST_F(MachineTest, QuitTextFollowsTheRunState) {
    EXPECT_EQ(QuitText(state_), "Are you sure you want to quit?");
    Downloading();
    DownloadProgress step{state_.start->id, 1, hosts_.primary + "1.0/1/morvane.7z", 3.5 * 1048576, 500, false, 100};
    Do(step);
    EXPECT_EQ(QuitText(state_), "You have downloaded 43%. You are almost there! Are you sure you want to quit?");
    ArchiveDone failed;
    failed.fetch = FetchOutcome::kFailed;
    Do(ArchiveResult{state_.start->id, failed, 100});
    EXPECT_EQ(QuitText(state_), "The installation is almost complete. Are you sure you want to quit?");
}

TEST_F(MachineTest, QuitConfirmedDuringThePlayWaitNeverStartsTheGame) {
    Downloading();
    ArchiveDone archive;
    archive.fetch = FetchOutcome::kComplete;
    archive.checked = true;
    std::vector<Effect> effects = Do(ArchiveResult{state_.start->id, archive, 100});
    ASSERT_NE(Find<StartExtraction>(effects), nullptr);
    const std::uint64_t extraction = Find<StartExtraction>(effects)->tag;
    ExtractDone extracted;
    extracted.outcome = ExtractOutcome::kExtracted;
    Do(ExtractResult{extraction, extracted, 100});
    PackagesDone packages;
    packages.fetch = FetchOutcome::kComplete;
    effects = Do(PackagesResult{state_.start->id, packages, 100});
    ASSERT_NE(Find<CreateShortcut>(effects), nullptr);
    effects = Do(WaitEnded{Find<CreateShortcut>(effects)->wait});
    ASSERT_NE(Find<Record>(effects), nullptr);
    ASSERT_EQ(Find<Record>(effects)->stage, kStagePlay);
    const std::uint64_t playWait = Find<Record>(effects)->waitId;
    effects = Do(QuitAsked{});
    ASSERT_NE(Find<ShowBox>(effects), nullptr);
    const std::uint64_t box = Find<ShowBox>(effects)->box;
    effects = Do(BoxAnswered{box, Answer::kYes});
    ASSERT_NE(Find<Record>(effects), nullptr);
    const std::uint64_t quitWait = Find<Record>(effects)->waitId;
    EXPECT_EQ(Find<LaunchGame>(Do(WaitEnded{playWait})), nullptr);
    effects = Do(WaitEnded{quitWait});
    EXPECT_EQ(Find<LaunchGame>(effects), nullptr);
    ASSERT_NE(Find<EndProcess>(effects), nullptr);
    EXPECT_EQ(state_.phase, Phase::kQuit);
}

}  // namespace
}  // namespace workflow::machine
