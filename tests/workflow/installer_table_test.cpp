// The install workflow alone: a recording view, scripted jobs and recorded reports, no window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "down/nn_down.h"
#include "platform/message_target.h"
#include "tests/support/recording_view.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/fake_install_jobs.h"
#include "workflow/drive_space.h"
#include "workflow/installer.h"
#include "status/status_file.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeJobs;
using workflow::ArchiveDone;
using workflow::DownloadRequest;
using workflow::FetchOutcome;
using workflow::PackagesDone;
using Strings = std::vector<std::string>;

// Builds an archive result whose path is always the same file under tmp_download; passing
// `checked` as false with a complete fetch makes the archive fail its check.
ArchiveDone ArchiveResult(FetchOutcome fetch, bool checked = true) {
    ArchiveDone done;
    done.fetch = fetch;
    done.checked = checked;
    done.path = "/game/tmp_download/morvane.7z";
    return done;
}

// Builds a package result with fixed art and data paths; `failed` names the package whose check
// failed, and the default kNone means neither did.
PackagesDone PackagesResult(FetchOutcome fetch, workflow::FailedPackage failed = workflow::FailedPackage::kNone) {
    PackagesDone done;
    done.fetch = fetch;
    done.failedCheck = failed;
    done.artPath = "/game/art.vpk";
    done.dataPath = "/game/data.vpk";
    return done;
}

// Downloads that run until their start is stopped.
ArchiveDone ArchiveUntilStopped(FakeJobs& jobs, const DownloadRequest& request) {
    // Blocks this worker in the fake jobs until the start that owns request.stopGroup is stopped,
    // and only then answers kStopped.
    jobs.Hold("", request.stopGroup);
    return ArchiveResult(FetchOutcome::kStopped);
}

// The packages counterpart of ArchiveUntilStopped: held on the same stop group, then answered
// kStopped.
PackagesDone PackagesUntilStopped(FakeJobs& jobs, const DownloadRequest& request) {
    jobs.Hold("", request.stopGroup);
    return PackagesResult(FetchOutcome::kStopped);
}

// One workflow with its window stand-in, scripted jobs and recorded reports; this thread owns it.
class Rig {
public:
    // Points the view's window at the loop target, so anything the workflow sends to its window
    // lands in loop_ and from there in the installer's HandleMessage.
    Rig() { view.window = &loop_; }
    // The order matters: Close lets go of any worker still held while `jobs` is still valid; the
    // reset then destroys the installer together with the jobs and reports it owns; the status
    // folder is reset only once nothing can write status any more.
    ~Rig() {
        jobs->Close();
        installer.reset();
        workflow::SetStatusFolder("");
    }

    // Hands the raw `jobs` and `reports` to the installer, which owns them from here on; the Rig
    // keeps using the raw pointers. The 1 ms and 4 ms pacing keeps restart waits short, so the
    // tests wait milliseconds instead of seconds.
    void Make() {
        installer = std::make_unique<workflow::Installer>(
            view, testsupport::FakeHosts(), std::unique_ptr<workflow::InstallJobs>(jobs),
            std::unique_ptr<workflow::StageReporter>(reports), workflow::RestartPacing{1ms, 4ms});
    }

    // Handles the workers' results on this (the owner) thread until `done` holds; false after 10 s.
    bool PumpUntil(const std::function<bool()>& done) {
        // `done` is checked before each pump, so a condition that already holds returns at once.
        // Otherwise the loop pumps in slices of Pump(5) until the deadline passes.
        auto end = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop_.Pump(5);
        }
        return true;
    }
    // Handles what arrives for a while (to see that nothing more happens).
    void PumpFor(std::chrono::milliseconds span) {
        // Always runs for the whole span, even when nothing arrives; used to show that no further
        // call or report follows.
        auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) loop_.Pump(5);
    }

    // What the Install To box holds.
    std::string InstallTo() const { return (dir_.path() / "game/").string(); }
    // Returns a copy of every report sent so far, Downloaded milestones included.
    Strings Reports() const { return reports->sent; }
    // Without the Downloaded milestones: a download result counts its file whole, so they come
    // with results the fake jobs give without any progress step.
    Strings StageReports() const {
        // Keeps the order of the remaining reports, so tests can compare whole sequences.
        Strings stages;
        for (const std::string& sent : reports->sent) {
            if (sent != "Downloaded") stages.push_back(sent);
        }
        return stages;
    }
    // Counts only exact matches, so "Error:23" does not also count "Error:2".
    int Count(const std::string& report) const {
        return static_cast<int>(std::count(reports->sent.begin(), reports->sent.end(), report));
    }
    // Searches the view's recorded calls, strings such as "show install 1" or "end 0", for an
    // exact match.
    bool Called(const std::string& call) {
        Strings calls = view.calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    // Searches the fake jobs' log, entries such as "launch", "shortcut" or "stop 1", for an exact
    // match.
    bool Logged(const std::string& entry) {
        Strings log = jobs->Log();
        return std::find(log.begin(), log.end(), entry) != log.end();
    }

    testsupport::RecordingView view;
    // Stays valid only while the installer that owns it lives. The destructor calls Close through
    // it before resetting the installer for that reason.
    FakeJobs* jobs = new FakeJobs();  // owned by the installer once made
    // Owned by the installer once Make runs, just like `jobs`.
    testsupport::RecordingReports* reports = new testsupport::RecordingReports();
    std::unique_ptr<workflow::Installer> installer;

private:
    // Gives each Rig its own folder; InstallTo points the install below it.
    testsupport::TempDir dir_;
    // Before Make, or after the installer is reset, each message gets 0 and nothing else happens.
    platform::LoopTarget loop_{[this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
        return installer ? installer->HandleMessage(m, w, l) : 0;
    }};
};

// Every error row of the workflow: what the first start records, what it deletes, where the
// restart goes, and that the restart runs the step again instead of hanging.
TEST(Workflow, EachErrorRowRecordsDeletesAndRestartsOnce) {
    // The host names the fake jobs use, so the expected restart hosts can be compared.
    const auto hosts = testsupport::FakeHosts();
    struct Row {
        const char* name;
        FakeJobs::ArchiveScript archive;
        FakeJobs::PackagesScript packages;
        FakeJobs::ExtractScript extract;
        // For example, the archive download row expects "Error:11", "Error:23", "Pause" after
        // "Install".
        Strings reports;            // after "Install", for the first start
        // Only the last error recorded survives: the archive download row reports 11 and then 23,
        // yet the status file holds "23".
        std::string lastErrorType;  // "ErrorType" of the status file's Error section
        Strings deleted;
        std::string restartHost;
    };
    // Each script returns `first` on call 1 and `later` on every call after. Both values are
    // copied into the lambda, so the rows own their results.
    auto failFirst = [](auto first, auto later) {
        return [=](int call, const DownloadRequest&) { return call == 1 ? first : later; };
    };
    // In the table, download failures restart on the cdn host with nothing deleted. Check and
    // extraction failures delete the bad file and restart on the primary host.
    const Row rows[] = {
        {"archive download",
         failFirst(ArchiveResult(FetchOutcome::kFailed), ArchiveResult(FetchOutcome::kComplete)),
         nullptr,
         nullptr,
         {"Error:11", "Error:23", "Pause"},
         "23",
         {},
         hosts.cdn},
        {"package download",
         nullptr,
         failFirst(PackagesResult(FetchOutcome::kFailed), PackagesResult(FetchOutcome::kComplete)),
         nullptr,
         {"Error:11", "Pause"},
         "11",
         {},
         hosts.cdn},
        {"archive check",
         failFirst(ArchiveResult(FetchOutcome::kComplete, false), ArchiveResult(FetchOutcome::kComplete)),
         nullptr,
         nullptr,
         {"Pause", "Error:33"},
         "33",
         {"morvane.7z"},
         hosts.primary},
        {"art check",
         nullptr,
         failFirst(PackagesResult(FetchOutcome::kComplete, workflow::FailedPackage::kArt),
                   PackagesResult(FetchOutcome::kComplete)),
         nullptr,
         {"Error:21", "Pause", "Error:31"},
         "31",
         {"art.vpk"},
         hosts.primary},
        {"data check",
         nullptr,
         failFirst(PackagesResult(FetchOutcome::kComplete, workflow::FailedPackage::kData),
                   PackagesResult(FetchOutcome::kComplete)),
         nullptr,
         {"Error:22", "Pause", "Error:32"},
         "32",
         {"data.vpk"},
         hosts.primary},
        {"extraction",
         nullptr,
         nullptr,
         [](int call) {
             // The first extraction fails with 4 as its second field; every later one succeeds
             // with 0.
             return workflow::ExtractDone{call == 1 ? workflow::ExtractOutcome::kFailed
                                                    : workflow::ExtractOutcome::kExtracted,
                                          call == 1 ? 4 : 0,
                                          {}};
         },
         {"Pause", "Error:41"},
         "41",
         {"morvane.7z"},
         hosts.primary},
    };
    // A fresh Rig for each row, so counts, logs, status and the temp folder never carry over from
    // one row to the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r;
        r.jobs->onExtract = row.extract;
        // The second start waits for the test, so the state between the two can be looked at.
        r.jobs->onArchive = [&](int call, const DownloadRequest& request) {
            if (call == 2) r.jobs->Hold("second start", 0);
            return row.archive ? row.archive(call, request) : ArchiveResult(FetchOutcome::kComplete);
        };
        r.jobs->onPackages = [&](int call, const DownloadRequest& request) {
            if (call == 2) r.jobs->Hold("second start", 0);
            return row.packages ? row.packages(call, request) : PackagesResult(FetchOutcome::kComplete);
        };
        r.Make();
        r.installer->InstallAction(r.InstallTo());
        // Both second calls have begun, so the restart is under way and both of its workers sit on
        // the hold.
        ASSERT_TRUE(r.PumpUntil([&] { return r.jobs->Calls("archive") == 2 && r.jobs->Calls("packages") == 2; }));
        // A failure pause ends in a running start again, not in a paused one.
        EXPECT_EQ(r.installer->RunState(), workflow::machine::kRunRunning);
        Strings expected{"Install"};
        expected.insert(expected.end(), row.reports.begin(), row.reports.end());
        EXPECT_EQ(r.StageReports(), expected);
        EXPECT_EQ(workflow::ReadStageSection(workflow::kStageError).errorType, row.lastErrorType);
        // Only check and extraction failures delete a file; download failures leave their rows'
        // lists empty.
        EXPECT_EQ(r.jobs->Deleted(), row.deleted);
        // A failure pause leaves the buttons as they are: no Continue button appears.
        EXPECT_FALSE(r.Called("show continue 1"));
        EXPECT_EQ(r.installer->phase(), workflow::machine::Phase::kDownloading);

        // Lets both held workers of the restart go on, through extraction and the finish, to the
        // launch.
        r.jobs->Release("second start");
        ASSERT_TRUE(r.PumpUntil([&] { return r.Logged("launch"); }));
        Strings hostsUsed = r.jobs->ArchiveHosts();
        // One archive call per start: the first always on the primary host, the second on the
        // row's restart host.
        ASSERT_EQ(hostsUsed.size(), 2u);
        EXPECT_EQ(hostsUsed[0], hosts.primary);
        EXPECT_EQ(hostsUsed[1], row.restartHost);
        EXPECT_EQ(r.jobs->Calls("archive"), 2) << "one restart";
        EXPECT_EQ(r.jobs->Calls("list"), 1) << "the list fetched once serves the restart";
        EXPECT_EQ(r.Count("Pause"), 1);
        // Takes the last four reports sent, Downloaded milestones included. There are always more
        // than four, since "Install" and the row's reports come first.
        Strings tail(r.reports->sent.end() - 4, r.reports->sent.end());
        EXPECT_EQ(tail, (Strings{"CheckStatus", "Finish", "Play", "stop"}));
        // The view was told to end with code 0, the code for a game that started.
        EXPECT_TRUE(r.Called("end 0"));
        EXPECT_EQ(r.installer->outcome(), workflow::Outcome::kGameStarted);
        // The finish, each step once and in its order: nothing written before the start check.
        Strings finish;
        // Picks the four finish steps out of the log, in log order, and ignores everything else.
        for (const std::string& entry : r.jobs->Log()) {
            if (entry == "start check" || entry == "record install" || entry == "shortcut" || entry == "launch") {
                finish.push_back(entry);
            }
        }
        EXPECT_EQ(finish, (Strings{"start check", "record install", "shortcut", "launch"}));
        // Pumps until the installer has joined every worker thread it started.
        EXPECT_TRUE(r.PumpUntil([&] { return r.installer->WorkerCount() == 0; })) << "every worker is joined";
    }
}

TEST(Workflow, NoVersionOrNoListGivesTheInstallButtonBack) {
    struct Row {
        const char* name;
        workflow::ListDone list;
        Strings reports;
        bool checklistBox;
    };
    // The three version errors surface as the reports "Error:11", "Error:12" and "Error:24", in
    // that order.
    workflow::ListDone noVersion;
    noVersion.versionErrors = {workflow::ErrorCode::kPrimaryHostFailed, workflow::ErrorCode::kSecondaryHostFailed,
                               workflow::ErrorCode::kNoVersion};
    // A version but a default list result: the row expects only "Error:25".
    workflow::ListDone noList;
    noList.version = "1.0.3";
    // The same version as noList, but the list is marked unusable and seen. The row then expects a
    // second message box besides the host failure.
    workflow::ListDone badList = noList;
    badList.list = workflow::ListOutcome::kUnusable;
    badList.unusableSeen = true;
    const Row rows[] = {
        {"no version", noVersion, {"Install", "Error:11", "Error:12", "Error:24"}, false},
        {"no list", noList, {"Install", "Error:25"}, false},
        {"bad list", badList, {"Install", "Error:25"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r;
        // Every list call gets the row's result; the test expects exactly one call.
        r.jobs->onList = [&](int) { return row.list; };
        r.Make();
        r.installer->InstallAction(r.InstallTo());
        // Waits for any outcome at all, so a wrong one is reported by the next check instead of
        // timing out.
        ASSERT_TRUE(r.PumpUntil([&] { return r.installer->outcome() != workflow::Outcome::kNone; }));
        EXPECT_EQ(r.installer->outcome(), workflow::Outcome::kInstallButtonBack);
        EXPECT_EQ(r.installer->phase(), workflow::machine::Phase::kIdle);
        EXPECT_EQ(r.Reports(), row.reports);
        EXPECT_TRUE(r.Called("show install 1"));
        // The button never comes back in silence: a plain message says what failed.
        ASSERT_EQ(r.view.messages().size(), row.checklistBox ? 2u : 1u);
        EXPECT_NE(r.view.messages().back().text.find("failed on the primary and the secondary download host"),
                  std::string::npos)
            << r.view.messages().back().text;
        // Gives a restart time to show up; none must come, because no archive download ever starts
        // without a list.
        r.PumpFor(50ms);
        EXPECT_EQ(r.jobs->Calls("list"), 1) << "no restart without a list";
        EXPECT_EQ(r.jobs->Calls("archive"), 0);
    }
}

TEST(Workflow, BothWorkersFailingTogetherRestartOnce) {
    Rig r;
    // Both downloads fail; their results reach the owner back to back.
    r.jobs->onArchive = [&](int call, const DownloadRequest& req) {
        if (call == 1) {
            r.jobs->Hold("fail together", 0);
            return ArchiveResult(FetchOutcome::kFailed);
        }
        return ArchiveUntilStopped(*r.jobs, req);
    };
    r.jobs->onPackages = [&](int call, const DownloadRequest& req) {
        if (call == 1) {
            r.jobs->Hold("fail together", 0);
            return PackagesResult(FetchOutcome::kFailed);
        }
        return PackagesUntilStopped(*r.jobs, req);
    };
    r.Make();
    r.installer->InstallAction(r.InstallTo());
    ASSERT_TRUE(r.PumpUntil([&] { return r.jobs->Calls("archive") == 1 && r.jobs->Calls("packages") == 1; }));
    r.jobs->Release("fail together");
    // The sleep lets both failures queue up before the owner handles either, so they are handled
    // back to back.
    std::this_thread::sleep_for(200ms);  // both results wait in the inbox before the owner looks
    ASSERT_TRUE(r.PumpUntil([&] { return r.jobs->Calls("archive") == 2; }));
    // Keeps pumping after the restart to show that the second failure brings no further restart.
    r.PumpFor(100ms);
    EXPECT_EQ(r.jobs->Calls("packages"), 2) << "one restart for one failed start";
    EXPECT_EQ(r.Count("Pause"), 1);
    // The failure handled first pauses and restarts; the other belongs to a stopped start.
    Strings reports = r.StageReports();
    // Either failure may be handled first, so both report orders are accepted. In both, exactly
    // one pause happens.
    EXPECT_TRUE(reports == (Strings{"Install", "Error:11", "Error:23", "Pause"}) ||
                reports == (Strings{"Install", "Error:11", "Pause"}))
        << ::testing::PrintToString(reports);
    // Whichever failure won, the restart's archive download goes to the cdn host.
    EXPECT_EQ(r.jobs->ArchiveHosts().back(), testsupport::FakeHosts().cdn);
}

TEST(Workflow, ALateResultOrProgressOfASupersededStartIsIgnored) {
    Rig r;
    // The first worker writes this pointer and the `late` thread reads it, so both do so under
    // firstMutex.
    const DownloadRequest* first = nullptr;
    std::mutex firstMutex;
    r.jobs->onArchive = [&](int call, const DownloadRequest& req) {
        if (call == 1) {
            {
                std::lock_guard<std::mutex> lock(firstMutex);
                first = &req;
            }
            // The pause stops it, but it answers late, as if it had finished just then.
            r.jobs->Hold("late", 0);
            return ArchiveResult(FetchOutcome::kComplete);
        }
        return ArchiveUntilStopped(*r.jobs, req);
    };
    r.Make();
    r.installer->InstallAction(r.InstallTo());
    ASSERT_TRUE(r.PumpUntil([&] { return r.jobs->Calls("archive") == 1; }));
    // The pause supersedes start 1 while its archive worker is still held.
    r.installer->PauseAction();
    EXPECT_EQ(r.installer->phase(), workflow::machine::Phase::kPaused);
    EXPECT_TRUE(r.Called("show continue 1")) << "a user's pause shows Continue";
    r.installer->ContinueAction();
    ASSERT_TRUE(r.PumpUntil([&] { return r.jobs->Calls("archive") == 2; }));

    // The first start's receiver still reports progress, and its archive result comes in.
    FileJob job{};
    job.kind = 1;
    job.bytesDone = 3 << 20;
    job.resumeOffset = 0;
    // Sends from another thread to start 1's window. The thread is joined before Release, so start
    // 1's request is still alive inside its held call when it is read.
    std::thread late([&] {
        std::lock_guard<std::mutex> lock(firstMutex);
        platform::SendTo(first->window, WM_DOWN_PROGRESS, reinterpret_cast<std::uintptr_t>(&job), NN_PROGRESS_RUNNING);
    });
    late.join();
    // Release lets start 1's archive call return its late complete result.
    r.jobs->Release("late");
    r.PumpFor(100ms);
    // Neither the late progress nor the late result may touch the current start's state.
    EXPECT_EQ(r.installer->state().progress.current[0], 0) << "late progress of the paused start";
    EXPECT_FALSE(r.installer->state().archiveReady) << "late result of the paused start";
    EXPECT_EQ(r.jobs->Calls("extract"), 0);
    EXPECT_EQ(r.installer->phase(), workflow::machine::Phase::kDownloading);
    // No report comes from start 1 after the pause.
    EXPECT_EQ(r.StageReports(), (Strings{"Install", "Pause", "Continue"}));
}

TEST(Workflow, AFailedExtractionIsRetriedByTheNextStart) {
    Rig r;
    r.jobs->onExtract = [](int call) {
        // The first extraction fails with 4 and every later one succeeds with 0, so exactly one
        // restart is needed.
        if (call == 1) return workflow::ExtractDone{workflow::ExtractOutcome::kFailed, 4, {}};
        return workflow::ExtractDone{workflow::ExtractOutcome::kExtracted, 0, {}};
    };
    r.Make();
    r.installer->InstallAction(r.InstallTo());
    ASSERT_TRUE(r.PumpUntil([&] { return r.installer->outcome() == workflow::Outcome::kGameStarted; }));
    EXPECT_EQ(r.jobs->Calls("extract"), 2);
    EXPECT_EQ(r.Count("Error:41"), 1);
    // The successful second extraction clears the extraction tag back to 0.
    EXPECT_EQ(r.installer->state().extractionTag, 0u);
}

TEST(Workflow, EveryHostFailingTheSameStepTwiceGivesUpWithAPlainMessage) {
    Rig r;
    r.jobs->onArchive = [](int call, const DownloadRequest&) {
        ArchiveDone done = ArchiveResult(FetchOutcome::kFailed);
        // Calls 1 to 5 fail as unreachable and call 6 as certificate refused, so the final message
        // must name the sixth cause.
        done.cause = call < 6 ? workflow::FailureCause::kHostUnreachable : workflow::FailureCause::kCertificateRefused;
        return done;
    };
    r.Make();
    r.installer->InstallAction(r.InstallTo());
    ASSERT_TRUE(r.PumpUntil([&] { return r.installer->outcome() != workflow::Outcome::kNone; }));
    EXPECT_EQ(r.installer->outcome(), workflow::Outcome::kGaveUp);
    EXPECT_EQ(r.jobs->Calls("archive"), 6) << "each of the three hosts twice";
    const auto hosts = testsupport::FakeHosts();
    // The hosts rotate primary, cdn, secondary, and the rotation runs twice before the workflow
    // gives up.
    EXPECT_EQ(r.jobs->ArchiveHosts(),
              (Strings{hosts.primary, hosts.cdn, hosts.secondary, hosts.primary, hosts.cdn, hosts.secondary}));
    ASSERT_EQ(r.view.messages().size(), 1u);
    // The box shows exactly the installer's outcome text.
    EXPECT_EQ(r.view.messages()[0].text, r.installer->outcomeText());
    EXPECT_NE(r.view.messages()[0].text.find("Downloading morvane.7z"), std::string::npos);
    EXPECT_NE(r.view.messages()[0].text.find("Last error: the download host's certificate was refused."),
              std::string::npos)
        << "the last failure's reason is named";
    EXPECT_EQ(r.view.messages()[0].caption, "tips");
    EXPECT_TRUE(r.Called("show install 1"));
    EXPECT_EQ(r.installer->phase(), workflow::machine::Phase::kIdle);
    // Each of the six archive failures reports "Error:23", and the status file keeps that type.
    EXPECT_EQ(r.Count("Error:23"), 6);
    EXPECT_EQ(workflow::ReadStageSection(workflow::kStageError).errorType, "23");
    EXPECT_TRUE(r.PumpUntil([&] { return r.installer->WorkerCount() == 0; }));

    // A click on Install starts again.
    r.jobs->onArchive = nullptr;
    r.installer->InstallAction(r.InstallTo());
    ASSERT_TRUE(r.PumpUntil([&] { return r.installer->outcome() == workflow::Outcome::kGameStarted; }));
}

TEST(Workflow, AConfirmedQuitStopsTheDownloadsAndNeverStartsTheGame) {
    Rig r;
    // The archive runs until stopped; packages use the default complete result.
    r.jobs->onArchive = [&](int, const DownloadRequest& req) { return ArchiveUntilStopped(*r.jobs, req); };
    r.Make();
    r.installer->InstallAction(r.InstallTo());
    ASSERT_TRUE(r.PumpUntil([&] { return r.jobs->Calls("archive") == 1 && r.jobs->Calls("packages") == 1; }));
    r.PumpFor(20ms);
    // Quits with code 130, which must come back as the view call "end 130".
    r.installer->QuitNow(130);
    // Checked before any pump, so the downloads are stopped within QuitNow itself.
    EXPECT_TRUE(r.Logged("stop 1")) << "the downloads stop at once";
    ASSERT_TRUE(r.PumpUntil([&] { return r.Called("end 130"); })) << "after the Quit report's wait";
    EXPECT_EQ(r.installer->outcome(), workflow::Outcome::kQuit);
    EXPECT_TRUE(r.Logged("stop 1")) << "the downloads stop at once";
    r.PumpFor(100ms);
    EXPECT_FALSE(r.Logged("launch"));
    // "stop" is the last report, and the game is never launched.
    EXPECT_EQ(r.Reports().back(), "stop");
    EXPECT_EQ(r.Count("Quit"), 1);
}

TEST(Workflow, ARestartRefusedForLackOfSpaceGivesTheInstallButtonBack) {
    Rig r;
    r.jobs->onArchive = [&](int, const DownloadRequest&) {
        // The disk fills during the first archive call. The first start has already passed its
        // space check, so only the restart after the failure is refused.
        r.jobs->freeGB = 1;  // the disk filled up meanwhile
        return ArchiveResult(FetchOutcome::kFailed);
    };
    r.Make();
    r.installer->InstallAction(r.InstallTo());
    ASSERT_TRUE(r.PumpUntil([&] { return r.installer->outcome() != workflow::Outcome::kNone; }));
    EXPECT_EQ(r.installer->outcome(), workflow::Outcome::kRefusedNoSpace);
    EXPECT_EQ(r.installer->phase(), workflow::machine::Phase::kIdle);
    ASSERT_EQ(r.view.messages().size(), 1u);
    EXPECT_EQ(r.view.messages()[0].text, workflow::kStartRefusedText);
    EXPECT_TRUE(r.Called("show install 1"));
    // The refused restart fetches no second list.
    EXPECT_EQ(r.jobs->Calls("list"), 1);
}

// Boxes are effects: the view opens one and returns, the workflow goes on meanwhile, the next box
// opens only once the open one is answered, and the answer is the event that acts.
TEST(Workflow, BoxesOpenOneAtATimeAndTheirAnswersAreEvents) {
    Rig r;
    // The view keeps each box open until AnswerOldest answers it.
    r.view.holdAnswers = true;
    // With 1 GB free, the first click is refused at once, without any pumping.
    r.jobs->freeGB = 1;
    r.Make();
    r.installer->InstallAction(r.InstallTo());
    ASSERT_EQ(r.view.messages().size(), 1u);
    EXPECT_EQ(r.view.messages()[0].text, workflow::kStartRefusedText);
    EXPECT_TRUE(workflow::machine::ScreenOf(r.installer->state()).install.Usable())
        << "the refusal has given the button back while its box is still open";
    // Asking to quit while the refusal is open queues the question instead of opening it.
    r.installer->AskQuit();  // the cross while the refusal is open
    EXPECT_EQ(r.view.messages().size(), 1u) << "the question waits for the open box";
    // Answering the refusal is the event that opens the queued quit question.
    ASSERT_TRUE(r.view.AnswerOldest(workflow::MessageAnswer::kOk));
    ASSERT_EQ(r.view.messages().size(), 2u);
    EXPECT_EQ(r.view.messages()[1].text, r.installer->QuitQuestion());
    EXPECT_EQ(r.view.messages()[1].buttons, workflow::MessageButtons::kYesNo);
    EXPECT_EQ(r.Count("Quit"), 0) << "nothing quits before the answer";

    // No keeps the installer idle and opens nothing.
    ASSERT_TRUE(r.view.AnswerOldest(workflow::MessageAnswer::kNo));
    EXPECT_EQ(r.installer->phase(), workflow::machine::Phase::kIdle);
    r.installer->AskQuit();
    ASSERT_EQ(r.view.messages().size(), 3u);
    // Yes starts the quit; the view is ended with code 0 only after the Quit report.
    ASSERT_TRUE(r.view.AnswerOldest(workflow::MessageAnswer::kYes));
    ASSERT_TRUE(r.PumpUntil([&] { return r.Called("end 0"); })) << "Yes quits once the Quit report is out";
    EXPECT_EQ(r.Count("Quit"), 1);
    EXPECT_EQ(r.view.BoxesWaiting(), 0u);
}

// An answer that comes after the installer has gone changes nothing.
TEST(Workflow, AnAnswerAfterTheInstallerHasGoneIsDropped) {
    Rig r;
    r.view.holdAnswers = true;
    r.jobs->freeGB = 1;
    r.Make();
    r.installer->InstallAction(r.InstallTo());
    ASSERT_EQ(r.view.BoxesWaiting(), 1u);
    // The old installer goes away while its refusal box is still open in the same view.
    r.jobs->Close();
    r.installer.reset();
    // New jobs and reports are needed: the old ones were owned by the old installer and died with
    // it.
    r.jobs = new FakeJobs();  // a new installer on the same view
    r.reports = new testsupport::RecordingReports();
    r.jobs->freeGB = 1;
    r.Make();
    r.installer->InstallAction(r.InstallTo());
    // The old installer's box plus the new installer's own refusal.
    ASSERT_EQ(r.view.BoxesWaiting(), 2u);
    // Queued behind the new refusal, as in the one-at-a-time test.
    r.installer->AskQuit();
    // The oldest box belongs to the old installer, so answering it reaches no workflow and opens
    // nothing.
    EXPECT_TRUE(r.view.AnswerOldest(workflow::MessageAnswer::kOk));
    EXPECT_EQ(r.view.messages().size(), 2u) << "the old box's answer opens nothing";
    ASSERT_TRUE(r.view.AnswerOldest(workflow::MessageAnswer::kOk));
    ASSERT_EQ(r.view.messages().size(), 3u) << "the new installer's answer opens its next box";
    EXPECT_EQ(r.view.messages()[2].text, r.installer->QuitQuestion());
    ASSERT_TRUE(r.view.AnswerOldest(workflow::MessageAnswer::kYes));
    ASSERT_TRUE(r.PumpUntil([&] { return r.Called("end 0"); })) << "and its Yes quits";
}

TEST(Workflow, ASecondClickOnInstallWhileAStartIsUnderWayDoesNothing) {
    Rig r;
    r.jobs->onArchive = [&](int, const DownloadRequest& req) { return ArchiveUntilStopped(*r.jobs, req); };
    r.Make();
    r.installer->InstallAction(r.InstallTo());
    // Both clicks come before any pump; the second must not start anything.
    r.installer->InstallAction(r.InstallTo());  // a queued second click
    ASSERT_TRUE(r.PumpUntil([&] { return r.jobs->Calls("archive") == 1; }));
    r.PumpFor(50ms);
    // A third click while the archive download runs.
    r.installer->InstallAction(r.InstallTo());
    r.PumpFor(50ms);
    // Only one Install report, one list fetch and one start came from the three clicks.
    EXPECT_EQ(r.StageReports(), Strings{"Install"});
    EXPECT_EQ(r.jobs->Calls("list"), 1);
    EXPECT_EQ(r.installer->phase(), workflow::machine::Phase::kDownloading);
}

TEST(Workflow, TheInstallReportCarriesTheChannelIdWhileTheStartWaitsForTheProbe) {
    Rig r;
    r.jobs->SetProbe("");
    r.Make();
    // Before any click the report state holds channel id "0".
    ASSERT_EQ(r.installer->reportState().channelId.Get(), "0");
    r.installer->InstallAction(r.InstallTo());
    // The start waits in kWaitingForProbe after the Install report. Only the later SetProbe with
    // the cdn host lets it go on, and that host then serves the only archive download.
    EXPECT_EQ(r.installer->phase(), workflow::machine::Phase::kWaitingForProbe);
    EXPECT_EQ(r.Reports(), Strings{"Install"});
    // The channel id was read before the Install report was sent, so that report carries it.
    EXPECT_NE(r.installer->reportState().channelId.Get(), "0") << "read before the Install report";
    r.jobs->SetProbe(testsupport::FakeHosts().cdn);
    ASSERT_TRUE(r.PumpUntil([&] { return r.installer->outcome() == workflow::Outcome::kGameStarted; }));
    EXPECT_EQ(r.jobs->ArchiveHosts(), Strings{testsupport::FakeHosts().cdn});
}

TEST(FailureStreak, PacesRestartsAndGivesUpWhenEveryHostFailedTwice) {
    using workflow::FailedStep;
    // Pacing starts at 1000 ms and is capped at 8000 ms.
    workflow::FailureStreak streak(1000ms, 8000ms);
    std::vector<long> delays;
    bool gaveUp = false;
    // Failures rotate over hosts 0, 1, 2. The delays double, 1000, 2000, 4000, then stay at the
    // 8000 cap, and the sixth failure, each host having failed twice, gives up.
    for (int i = 0; i < 6 && !gaveUp; ++i) {
        auto d = streak.Fail(FailedStep::kArchiveDownload, i % 3);
        delays.push_back(static_cast<long>(d.delay.count()));
        gaveUp = d.giveUp;
    }
    EXPECT_TRUE(gaveUp);
    EXPECT_EQ(delays, (std::vector<long>{1000, 2000, 4000, 8000, 8000, 8000}));

    // A byte of progress between two failures starts over and is not paced.
    streak.Reset();
    // Five failures of one step, then progress on that same step.
    for (int i = 0; i < 5; ++i) streak.Fail(FailedStep::kArchiveDownload, i % 3);
    streak.Progress(FailedStep::kArchiveDownload);
    // The failure after the progress starts a new streak: 1 in a row, no delay, no give-up.
    auto after = streak.Fail(FailedStep::kArchiveDownload, 2);
    EXPECT_FALSE(after.giveUp);
    EXPECT_EQ(after.delay.count(), 0);
    EXPECT_EQ(after.inARow, 1);

    // Another step breaks the streak; a check that fails again counts on whatever was downloaded.
    streak.Reset();
    // Progress on the archive download does not break an extraction streak, so the sixth
    // extraction failure still gives up.
    for (int i = 0; i < 5; ++i) streak.Fail(FailedStep::kExtraction, i % 3);
    streak.Progress(FailedStep::kArchiveDownload);
    EXPECT_TRUE(streak.Fail(FailedStep::kExtraction, 2).giveUp);
    streak.Reset();
    for (int i = 0; i < 5; ++i) streak.Fail(FailedStep::kArtCheck, i % 3);
    // A data check failure between art check failures breaks the art check's streak.
    streak.Fail(FailedStep::kDataCheck, 2);
    EXPECT_FALSE(streak.Fail(FailedStep::kArtCheck, 2).giveUp);
}

}  // namespace

namespace {

// Exact match against the text of every box the view has opened.
bool Shown(testsupport::RecordingView& view, const std::string& text) {
    for (const auto& message : view.messages()) {
        if (message.text == text) return true;
    }
    return false;
}

}  // namespace

// A game that cannot start here, or whose launch fails: the message in a box, no "started".
TEST(Workflow, AGameThatCannotStartEndsWithItsMessage) {
    // The first case fails at the start check, the second at the launch itself.
    const std::string problem = "play.exe is a Windows program; install wine to run it.";
    const std::string launchError = "play.exe could not be started: Exec format error.";
    for (bool atLaunch : {false, true}) {
        Rig r;
        (atLaunch ? r.jobs->launchError : r.jobs->startProblem) = atLaunch ? launchError : problem;
        r.Make();
        r.installer->InstallAction(r.InstallTo());
        ASSERT_TRUE(r.PumpUntil([&] { return r.installer->outcome() != workflow::Outcome::kNone; })) << atLaunch;
        // Both cases end as kGaveUp, with the game's own message as the outcome text.
        EXPECT_EQ(r.installer->outcome(), workflow::Outcome::kGaveUp) << atLaunch;
        EXPECT_EQ(r.installer->outcomeText(), atLaunch ? launchError : problem);
        EXPECT_TRUE(Shown(r.view, atLaunch ? launchError : problem)) << atLaunch;
        EXPECT_FALSE(r.Called("end 0")) << atLaunch;
        // The install is recorded and the shortcut made only when the failure comes at launch,
        // after the start check has passed.
        EXPECT_EQ(r.Logged("shortcut"), atLaunch);
        EXPECT_EQ(r.Logged("record install"), atLaunch);
        // "Finish" and "Play" are reported only when the failure comes at launch.
        EXPECT_EQ(r.Count("Finish"), atLaunch ? 1 : 0);
        EXPECT_EQ(r.Count("Play"), atLaunch ? 1 : 0);
        EXPECT_TRUE(workflow::machine::ScreenOf(r.installer->state()).install.Usable()) << atLaunch;
        EXPECT_TRUE(r.PumpUntil([&] { return r.installer->WorkerCount() == 0; }));
    }
}

// Another installer holds the folder: the click says so and starts nothing; the install that
// does start holds the folder until the installer ends.
TEST(Workflow, AFolderHeldByAnotherInstallerStartsNothing) {
    Rig r;
    const std::string folder = r.InstallTo();
    // Another holder takes the folder lock first.
    workflow::InstallLock other = workflow::InstallLock::Take(folder, true);
    ASSERT_TRUE(other.held());
    r.Make();
    r.installer->InstallAction(r.InstallTo());
    // Decided within InstallAction, without pumping.
    EXPECT_EQ(r.installer->outcome(), workflow::Outcome::kFolderInUse);
    EXPECT_TRUE(Shown(r.view, "Another installer is using " + folder + "."));
    // The refused click sends no report, not even "Install".
    EXPECT_TRUE(r.Reports().empty()) << "nothing recorded";
    r.PumpFor(20ms);
    EXPECT_EQ(r.jobs->Calls("list"), 0);

    // With the lock released, the same installer's next click starts.
    other.Release();
    r.jobs->onArchive = [&](int, const DownloadRequest& req) { return ArchiveUntilStopped(*r.jobs, req); };
    r.installer->InstallAction(r.InstallTo());
    ASSERT_TRUE(r.PumpUntil([&] { return r.jobs->Calls("archive") == 1; }));
    // While the install runs, another Take of the folder finds it busy.
    EXPECT_EQ(workflow::InstallLock::Take(folder, false).outcome(), workflow::LockOutcome::kBusy)
        << "held while it runs";
}
