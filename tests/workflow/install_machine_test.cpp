/*
 * Drives the install state machine one event at a time. Each event goes through Step with the
 * fixture's state and host URLs, the returned state replaces the old one, and the returned effects
 * are inspected. Record effects are also flattened into "stage" or "stage:code" strings, so a test
 * can compare what was recorded in order. Results are sent back with the tags the machine handed
 * out: the start id, the extraction tag, and timer, wait and box ids. The tests follow a run's
 * order: probe, Install click, list, archive and extraction, packages, start check, shortcut, play
 * wait, launch.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "workflow/install_machine.h"
#include "status/status_file.h"
#include "workflow/workflow_screen.h"

namespace workflow::machine {
namespace {

// The three hosts are plain test URLs that are never contacted, because Step only returns effects
// and the test answers them itself.
class MachineTest : public ::testing::Test {
protected:
    MachineTest() {
        hosts_.primary = "https://dl1.orvandel.test/en_my/";
        hosts_.cdn = "https://cdn.orvandel-online.test/";
        hosts_.secondary = "https://dl2.orvandel.test/en_my/";
        auto set = std::make_shared<PackageSet>();
        // The archive is 4 MiB (4194304 bytes) and the two packages are 2 MiB each (2097152), so
        // archiveMiB 4 plus dataMiB 4 gives the totalMiB of 8 that progress percentages are
        // measured against.
        set->packages = {{"", "morvane.7z", "", 4194304, 1, 1},
                         {"", "art.vpk", "", 2097152, 2, 1},
                         {"", "data.vpk", "", 2097152, 3, 1}};
        set->archiveMiB = 4;
        set->dataMiB = 4;
        set->totalMiB = 8;
        packages_ = set;
    }

    // Gives back every effect, Records included, so a test can both read the flattened records_
    // and find the effects the machine asked for.
    std::vector<Effect> Do(const Event& event) {
        StepResult result = Step(state_, event, hosts_);
        state_ = std::move(result.state);
        for (const Effect& effect : result.effects) {
            if (const auto* record = std::get_if<Record>(&effect)) {
                // For example, a Record at stage 11 with code "13" becomes "11:13", and a Record
                // at stage 6 with no code becomes "6".
                records_.push_back(std::to_string(record->stage) +
                                   (record->errorCode.empty() ? "" : ":" + record->errorCode));
            }
        }
        return result.effects;
    }

    // Install clicked with the probe done on `host`, the list fetched: both downloads run.
    void Downloading(int host = 0) {
        // The host index from the probe is the host the first archive start goes to, which the
        // failure rows below use when they check where the restart lands.
        Do(ProbeEnded{host});
        Do(InstallClicked{"/games/orvandel", 100});
        ListDone list;
        list.version = "1.0";
        list.list = ListOutcome::kFetched;
        list.packages = packages_;
        // The list result carries the id of the start that the Install click created.
        Do(ListResult{state_.start->id, list});
        // A failed ASSERT in this void helper only returns from the helper, so the calling test
        // keeps running after the failure is reported.
        ASSERT_EQ(state_.phase, Phase::kDownloading);
        // Clearing records_ leaves only what the event under test records.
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
    // Every test starts from the machine's initial state, and tests that loop over rows reset it
    // per row.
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
    // Builds each row's failure as a function of the start's tag, because the tag only exists once
    // Downloading has run.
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
    // The table shows that failed downloads record both codes, mark the run failed and move on to
    // host 2, while failed checks pause the run and start again on host 1, the host the probe
    // chose. The "13" is the code HostErrorCode gives the CDN URL.
    const Row rows[] = {
        {"archive download", archive(FetchOutcome::kFailed, false), {"11:13", "11:23", "6"}, kRunFailed, 2},
        {"archive check", archive(FetchOutcome::kComplete, false), {"6", "11:33"}, kRunPaused, 1},
        {"packages download", packages(FetchOutcome::kFailed, FailedPackage::kNone), {"11:13", "6"}, kRunFailed, 2},
        {"art check", packages(FetchOutcome::kComplete, FailedPackage::kArt), {"11:21", "6", "11:31"}, kRunPaused, 1},
        {"data check", packages(FetchOutcome::kComplete, FailedPackage::kData), {"11:22", "6", "11:32"}, kRunPaused, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share the fixture, so each row starts again from a fresh state and a new start.
        state_ = InitialState();
        Downloading(1);
        std::vector<Effect> effects = Do(row.failure(state_.start->id));
        EXPECT_EQ(records_, row.records);
        EXPECT_EQ(state_.phase, Phase::kRestartPending);
        // RunStateOf tells apart the failed run of a download failure and the paused run of a
        // check failure, even though both wait in kRestartPending.
        EXPECT_EQ(RunStateOf(state_), row.runState);
        ASSERT_NE(Find<StopDownloads>(effects), nullptr);
        ASSERT_NE(Find<StartTimer>(effects), nullptr);  // no progress since the start: the restart is paced
        const StartTimer timer = *Find<StartTimer>(effects);
        // No progress has been reported since the start, so the restart waits one second instead
        // of starting at once.
        EXPECT_EQ(timer.delay, std::chrono::milliseconds(1000));
        // The timer's own id answers it, and answering it is what releases the StartArchive.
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
    // Each version error becomes one stage-11 record, in list order, which gives the three records
    // checked below.
    list.versionErrors = {ErrorCode::kPrimaryHostFailed, ErrorCode::kSecondaryHostFailed, ErrorCode::kNoVersion};
    // The cause is what the box's "Last error" sentence is built from.
    list.cause = FailureCause::kNameNotFound;
    std::vector<Effect> effects = Do(ListResult{state_.start->id, list});
    EXPECT_EQ(records_, (std::vector<std::string>{"11:11", "11:12", "11:24"}));
    // Without a version, the run goes back to idle instead of waiting for a restart.
    EXPECT_EQ(state_.phase, Phase::kIdle);
    const ShowBox* box = Find<ShowBox>(effects);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->kind, BoxKind::kNoList);
    // The step, the cause the fetch saw and the two hosts asked (never the CDN, which has no version file).
    EXPECT_EQ(box->text,
              "Fetching the version file failed on the primary and the secondary download host. Last error: the "
              "download host's name was not found. Hosts tried: dl1.orvandel.test and dl2.orvandel.test. Click "
              "Install to try again.");
    EXPECT_TRUE(ScreenOf(state_).install.Usable());
}

TEST_F(MachineTest, NoPackageListNamesTheCauseOfTheLastFetch) {
    Do(ProbeEnded{0});
    Do(InstallClicked{"/games/orvandel", 100});
    records_.clear();
    ListDone list;
    list.version = "1.0";
    list.cause = FailureCause::kConnectionRefused;
    std::vector<Effect> effects = Do(ListResult{state_.start->id, list});
    // A version with no package list records only code 25 at stage 11.
    EXPECT_EQ(records_, (std::vector<std::string>{"11:25"}));
    const ShowBox* box = Find<ShowBox>(effects);
    ASSERT_NE(box, nullptr);
    // Only this part of the text is matched, so the rest of the message may change without
    // breaking the test.
    EXPECT_NE(box->text.find("Fetching the package list failed on the primary and the secondary download host. Last "
                             "error: the download host refused the connection."),
              std::string::npos)
        << box->text;
}

TEST_F(MachineTest, QuitTextFollowsTheRunState) {
    // In the initial state, with nothing downloaded, the plain question is asked.
    EXPECT_EQ(QuitText(state_), "Are you sure you want to quit?");
    Downloading();
    // 3.5 MiB of the 8 MiB total is 43.75 percent, which the quit text shows as 43%.
    DownloadProgress step{state_.start->id, 1, hosts_.primary + "1.0/1/morvane.7z", 3.5 * 1048576, 500, false, 100};
    Do(step);
    EXPECT_EQ(QuitText(state_), "You have downloaded 43%. You are almost there! Are you sure you want to quit?");
    ArchiveDone failed;
    failed.fetch = FetchOutcome::kFailed;
    // After a failed archive, the quit text no longer gives a percentage.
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
    ASSERT_NE(Find<CheckGameStart>(effects), nullptr);
    // An empty problem string means the game can start, so the shortcut comes next.
    effects = Do(GameStartChecked{Find<CheckGameStart>(effects)->wait, ""});
    ASSERT_NE(Find<CreateShortcut>(effects), nullptr);
    effects = Do(WaitEnded{Find<CreateShortcut>(effects)->wait});
    ASSERT_NE(Find<Record>(effects), nullptr);
    ASSERT_EQ(Find<Record>(effects)->stage, kStagePlay);
    // The play wait's id is kept so that wait can be ended after the quit has been confirmed.
    const std::uint64_t playWait = Find<Record>(effects)->waitId;
    effects = Do(QuitAsked{});
    ASSERT_NE(Find<ShowBox>(effects), nullptr);
    const std::uint64_t box = Find<ShowBox>(effects)->box;
    // The box id from ShowBox ties the answer to that question.
    effects = Do(BoxAnswered{box, Answer::kYes});
    ASSERT_NE(Find<Record>(effects), nullptr);
    const std::uint64_t quitWait = Find<Record>(effects)->waitId;
    // The play wait ending after the quit was confirmed launches nothing.
    EXPECT_EQ(Find<LaunchGame>(Do(WaitEnded{playWait})), nullptr);
    effects = Do(WaitEnded{quitWait});
    // The quit wait ends the process instead of launching the game, and the phase becomes kQuit.
    EXPECT_EQ(Find<LaunchGame>(effects), nullptr);
    ASSERT_NE(Find<EndProcess>(effects), nullptr);
    EXPECT_EQ(state_.phase, Phase::kQuit);
}

// A cause that no other host and no new download mends ends the run at once: the archive stays,
// the Install button is back with the message, and the row's codes are recorded.
TEST_F(MachineTest, DiskCausesEndTheRunKeepingTheArchive) {
    struct Case {
        const char* name;
        // The event reads the state when it is built, so extraction rows can use the extraction
        // tag the archive result set.
        std::function<Event(MachineState&)> event;
        std::vector<std::string> records;
        std::string message;  // a part of it
    };
    auto archiveFailed = [](FailureCause cause) {
        return [cause](MachineState& s) -> Event {
            ArchiveDone done;
            done.fetch = FetchOutcome::kFailed;
            done.cause = cause;
            // Only the read-only case carries a disk text; the disk-full row's message comes from
            // the cause alone.
            done.diskText = cause == FailureCause::kDiskRefused
                                ? "stopped at /games/orvandel/tmp_download/morvane.7z: the disk is read-only."
                                : "";
            return ArchiveResult{s.start->id, done, 100};
        };
    };
    auto extraction = [](ExtractionVerdict verdict) {
        return [verdict](MachineState& s) -> Event {
            ExtractDone done;
            done.outcome = ExtractOutcome::kFailed;
            done.verdict = verdict;
            done.failureText = "Extracting morvane.7z stopped at /games/orvandel/bin: a name too long.";
            return ExtractResult{s.extractionTag, done, 100};
        };
    };
    // Archive failures record the host code and code 23, the packages failure records only the
    // host code, and extraction failures record code 41.
    const Case cases[] = {
        {"archive, disk full", archiveFailed(FailureCause::kDiskFull), {"11:11", "11:23"}, "the disk is full"},
        {"archive, read-only", archiveFailed(FailureCause::kDiskRefused), {"11:11", "11:23"}, "the disk is read-only"},
        {"packages, refused",
         [](MachineState& s) -> Event {
             PackagesDone done;
             done.fetch = FetchOutcome::kFailed;
             done.cause = FailureCause::kDiskRefused;
             done.diskText = "Downloading art.vpk and data.vpk into /games/orvandel/ stopped: permission denied.";
             return PackagesResult{s.start->id, done, 100};
         },
         {"11:11"},
         "permission denied"},
        {"extraction, out of space",
         extraction(ExtractionVerdict::kOutOfSpace),
         {"11:41"},
         "There is not enough storage space"},
        {"extraction, entry refused", extraction(ExtractionVerdict::kEndRun), {"11:41"}, "a name too long"},
    };
    for (const Case& c : cases) {
        state_ = InitialState();
        Downloading();
        // A prefix test: rows named "extraction..." first complete and check the archive so that
        // an extraction tag exists.
        if (std::string(c.name).rfind("extraction", 0) == 0) {
            ArchiveDone archive;
            archive.fetch = FetchOutcome::kComplete;
            archive.checked = true;
            archive.path = "/games/orvandel/tmp_download/morvane.7z";
            Do(ArchiveResult{state_.start->id, archive, 100});
            ASSERT_NE(state_.extractionTag, 0u) << c.name;
            // The records of the archive step are cleared so that only the extraction failure's
            // record is compared.
            records_.clear();
        }
        const std::vector<Effect> effects = Do(c.event(state_));
        EXPECT_EQ(records_, c.records) << c.name;
        // No DeleteFile means the downloaded archive is kept for the next Install.
        EXPECT_EQ(Find<DeleteFile>(effects), nullptr) << c.name;
        // There is no paced restart and no new start on another host, because a disk cause ends
        // the run.
        EXPECT_EQ(Find<StartTimer>(effects), nullptr) << c.name;
        EXPECT_EQ(Find<StartArchive>(effects), nullptr) << c.name;
        EXPECT_NE(Find<StopDownloads>(effects), nullptr) << c.name;
        ASSERT_NE(Find<ShowBox>(effects), nullptr) << c.name;
        EXPECT_EQ(Find<ShowBox>(effects)->kind, BoxKind::kRunEnded) << c.name;
        EXPECT_NE(Find<ShowBox>(effects)->text.find(c.message), std::string::npos)
            << c.name << ": " << Find<ShowBox>(effects)->text;
        EXPECT_EQ(state_.phase, Phase::kIdle) << c.name;
        // stoppedBy keeps the box kind that ended the run.
        EXPECT_EQ(state_.stoppedBy, BoxKind::kRunEnded) << c.name;
        EXPECT_TRUE(ScreenOf(state_).install.Usable()) << c.name;
    }
}

// The game is checked for a start before anything of the finish is written; a problem ends the
// run with its sentence and a later Install checks again.
TEST_F(MachineTest, AGameThatCannotStartWritesNoFinish) {
    Downloading();
    ArchiveDone archive;
    archive.fetch = FetchOutcome::kComplete;
    archive.checked = true;
    std::vector<Effect> effects = Do(ArchiveResult{state_.start->id, archive, 100});
    ExtractDone extracted;
    extracted.outcome = ExtractOutcome::kExtracted;
    Do(ExtractResult{Find<StartExtraction>(effects)->tag, extracted, 100});
    PackagesDone packages;
    packages.fetch = FetchOutcome::kComplete;
    effects = Do(PackagesResult{state_.start->id, packages, 100});
    ASSERT_NE(Find<CheckGameStart>(effects), nullptr);
    // When the start check is asked for, nothing has yet been deleted or written.
    EXPECT_EQ(Find<DeleteFile>(effects), nullptr);
    EXPECT_EQ(Find<WriteManifest>(effects), nullptr);
    records_.clear();
    const std::string problem = "play.exe is a Windows program and wine is not installed.";
    effects = Do(GameStartChecked{Find<CheckGameStart>(effects)->wait, problem});
    // A game that cannot start records nothing, and the problem text is shown as the box text
    // unchanged.
    EXPECT_TRUE(records_.empty());
    EXPECT_EQ(Find<DeleteFile>(effects), nullptr);
    EXPECT_EQ(Find<WriteManifest>(effects), nullptr);
    EXPECT_EQ(Find<CreateShortcut>(effects), nullptr);
    ASSERT_NE(Find<ShowBox>(effects), nullptr);
    EXPECT_EQ(Find<ShowBox>(effects)->text, problem);
    EXPECT_EQ(state_.phase, Phase::kIdle);
    // The problem is also kept in the state as the last message.
    EXPECT_EQ(state_.lastMessage, problem);

    // Wine installed, Install again: the check comes again.
    effects = Do(InstallClicked{"/games/orvandel", 100});
    // The list fetched before still serves this start, so the click goes straight to downloading.
    ASSERT_EQ(state_.phase, Phase::kDownloading);
    // Everything else is still checked and extracted: the archive found whole finishes the checks.
    effects = Do(ArchiveResult{state_.start->id, archive, 100});
    ASSERT_NE(Find<CheckGameStart>(effects), nullptr);
    effects = Do(GameStartChecked{Find<CheckGameStart>(effects)->wait, ""});
    // Only once the start check passes are the delete, the manifest write and the shortcut asked
    // for together.
    EXPECT_NE(Find<DeleteFile>(effects), nullptr);
    EXPECT_NE(Find<WriteManifest>(effects), nullptr);
    ASSERT_NE(Find<CreateShortcut>(effects), nullptr);
    effects = Do(WaitEnded{Find<CreateShortcut>(effects)->wait});
    // The Record after the shortcut wait carries the play wait's id; ending that wait asks for the
    // launch.
    effects = Do(WaitEnded{Find<Record>(effects)->waitId});
    ASSERT_NE(Find<LaunchGame>(effects), nullptr);
    EXPECT_EQ(Find<EndProcess>(effects), nullptr);  // the launch's own answer decides

    // A launch that fails is no start: the message, no end of the process.
    MachineState launching = state_;
    // A non-empty answer is a launch failure: the run ends with a message and the process stays.
    effects = Do(GameLaunched{"play.exe could not be started: Exec format error."});
    EXPECT_EQ(Find<EndProcess>(effects), nullptr);
    EXPECT_EQ(state_.phase, Phase::kIdle);
    EXPECT_EQ(state_.stoppedBy, BoxKind::kRunEnded);
    state_ = launching;
    // An empty answer is a started game: the process ends with code 0.
    effects = Do(GameLaunched{""});
    ASSERT_NE(Find<EndProcess>(effects), nullptr);
    EXPECT_EQ(Find<EndProcess>(effects)->code, 0);
    EXPECT_EQ(state_.phase, Phase::kGameStarted);
}

// Another installer on the folder: the click says so and nothing starts or is recorded.
TEST_F(MachineTest, AFolderInUseStartsNothing) {
    Do(ProbeEnded{0});
    const std::vector<Effect> effects =
        Do(InstallClicked{"/games/orvandel", 100, "Another installer is using /games/orvandel/."});
    ASSERT_EQ(effects.size(), 1u);
    ASSERT_NE(Find<ShowBox>(effects), nullptr);
    EXPECT_EQ(Find<ShowBox>(effects)->kind, BoxKind::kFolderInUse);
    EXPECT_TRUE(records_.empty());
    EXPECT_EQ(state_.phase, Phase::kIdle);
    EXPECT_EQ(state_.stoppedBy, BoxKind::kFolderInUse);
    // Once free, a click starts as usual.
    Do(InstallClicked{"/games/orvandel", 100});
    // The next click without that text starts fetching the list without a new probe, and it clears
    // stoppedBy.
    EXPECT_EQ(state_.phase, Phase::kFetchingList);
    EXPECT_FALSE(state_.stoppedBy);
}

// A file fetched again from its first byte is no progress until it passes where it once stood:
// the failure that follows is paced, not restarted at once.
TEST_F(MachineTest, BytesFetchedAgainAreNoProgress) {
    Downloading();
    const std::string url = hosts_.primary + "1.0/1/morvane.7z";
    ArchiveDone failed;
    failed.fetch = FetchOutcome::kFailed;
    // 3 MiB is the furthest this file has reached so far in this start.
    Do(DownloadProgress{state_.start->id, 1, url, 3 * 1048576.0, 500, true, 100});
    std::vector<Effect> effects = Do(ArchiveResult{state_.start->id, failed, 100});
    // That progress since the start makes the first failure restart at once, so the phase stays
    // kDownloading.
    ASSERT_EQ(state_.phase, Phase::kDownloading);  // got further: restarted at once
    effects = Do(ArchiveResult{state_.start->id, failed, 100});
    // The second failure has no new bytes behind it, so it waits for the timer.
    ASSERT_EQ(state_.phase, Phase::kRestartPending);  // nothing new: paced
    Do(TimerDue{state_.restartTimer, 100});
    ASSERT_EQ(state_.phase, Phase::kDownloading);
    // The file starts over (checked and deleted elsewhere): 2 MiB again is not beyond 3 MiB.
    Do(DownloadProgress{state_.start->id, 1, url, 2 * 1048576.0, 500, true, 100});
    effects = Do(ArchiveResult{state_.start->id, failed, 100});
    EXPECT_EQ(state_.phase, Phase::kRestartPending);
    EXPECT_NE(Find<StartTimer>(effects), nullptr);
    // Beyond it, the next failure restarts at once again.
    Do(TimerDue{state_.restartTimer, 100});
    // 3.5 MiB passes the 3 MiB mark, which counts as progress again.
    Do(DownloadProgress{state_.start->id, 1, url, 3.5 * 1048576, 500, true, 100});
    effects = Do(ArchiveResult{state_.start->id, failed, 100});
    EXPECT_EQ(state_.phase, Phase::kDownloading);
}

// The engine's failures as the workflow weighs them: the disk's end the run, the others are the host's.
TEST(FailureCauses, EachEngineFailureHasItsCause) {
    using down::TransferFailure;
    // Each row gives an engine failure, the cause it maps to, and whether that cause is a disk
    // cause.
    const struct {
        TransferFailure failure;
        FailureCause cause;
        bool disk;
    } cases[] = {
        {TransferFailure::kNone, FailureCause::kDownloadFailed, false},
        {TransferFailure::kNameNotFound, FailureCause::kNameNotFound, false},
        {TransferFailure::kRefused, FailureCause::kConnectionRefused, false},
        {TransferFailure::kUnreachable, FailureCause::kHostUnreachable, false},
        {TransferFailure::kCertificate, FailureCause::kCertificateRefused, false},
        {TransferFailure::kNotFound, FailureCause::kMissingOnHosts, false},
        {TransferFailure::kServerError, FailureCause::kServerError, false},
        {TransferFailure::kDamaged, FailureCause::kFileDamaged, false},
        {TransferFailure::kWrongSize, FailureCause::kWrongSize, false},
        {TransferFailure::kDiskFull, FailureCause::kDiskFull, true},
        {TransferFailure::kReadOnlyDisk, FailureCause::kDiskRefused, true},
        {TransferFailure::kNoPermission, FailureCause::kDiskRefused, true},
        {TransferFailure::kNameTooLong, FailureCause::kDiskRefused, true},
        {TransferFailure::kDiskError, FailureCause::kDiskRefused, true},
        {TransferFailure::kOther, FailureCause::kDownloadFailed, false},
    };
    // Three checks must agree for each row: the mapping, the workflow's disk test on the mapped
    // cause, and the engine's own disk test on the raw failure.
    for (const auto& c : cases) {
        EXPECT_EQ(ToFailureCause(c.failure), c.cause) << static_cast<int>(c.failure);
        EXPECT_EQ(IsDiskCause(ToFailureCause(c.failure)), c.disk) << static_cast<int>(c.failure);
        EXPECT_EQ(down::IsDiskFailure(c.failure), c.disk) << "the engine agrees: " << static_cast<int>(c.failure);
    }
    // With no hosts given, the sentence leaves out "Hosts tried" and goes straight from the cause
    // to the retry hint.
    EXPECT_EQ(GiveUpText(FailedStep::kArchiveDownload, FailureCause::kWrongSize),
              "Downloading morvane.7z failed on every download host, twice. Last error: the host's file has another "
              "size than the package list's. Click Install to try again.");
    // The hosts tried are named by their host names, ports kept, in ring order.
    EXPECT_EQ(GiveUpText(FailedStep::kPackagesDownload, FailureCause::kConnectionRefused,
                         {"https://one.example:8443/en_my/", "https://cdn.example/", "https://[::1]:99/en_my/"}),
              "Downloading art.vpk and data.vpk failed on every download host, twice. Last error: the download "
              "host refused the connection. Hosts tried: one.example:8443, cdn.example and [::1]:99. Click Install "
              "to try again.");
    // Two hosts are joined with "and"; the three-host case above shows commas before the last
    // "and", with ports and IPv6 brackets kept.
    EXPECT_EQ(NoListText("the version file", FailureCause::kNameNotFound,
                         {"https://one.example/en_my/", "https://two.example/en_my/"}),
              "Fetching the version file failed on the primary and the secondary download host. Last error: the "
              "download host's name was not found. Hosts tried: one.example and two.example. Click Install to try "
              "again.");
}

}  // namespace
}  // namespace workflow::machine
