// Whole installs that succeed.
#include <algorithm>
#include <sys/mount.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "tests/e2e_headless/install_fixture.h"
#include "tests/support/child_process.h"

namespace e2e {
namespace {

using std::chrono::seconds;

class Install : public InstallFixture {
protected:
    // The installed game equals the archive's content, byte for byte, and the game ran there.
    void ExpectInstalledGame() {
        ExpectGameFilesAndPackages();
        EXPECT_TRUE(fs::exists(install_ / "played.txt")) << "play.exe did not run";
        std::string played = testsupport::ReadFile(install_ / "played.txt");
        EXPECT_NE(played.find("folder=" + install_.string() + "\n"), std::string::npos) << played;
        EXPECT_FALSE(fs::exists(install_ / "tmp_download/morvane.7z")) << "the archive is deleted at the end";
    }
};

TEST_F(Install, CleanInstallFromThePrimaryHost) {
    StartHosts(DemoSite());
    RunResult run = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectInstalledGame();

    // The menu's entry and the desktop's copy, with the game's icon and no doubled separator.
    std::string entry = testsupport::ReadFile(home_ / "Desktop/Orvandel Online.desktop");
    EXPECT_NE(entry.find("Exec=\"" + install_.string() + "/play.exe\"\n"), std::string::npos) << entry;
    EXPECT_EQ(testsupport::ReadFile(home_ / ".local/share/applications/Orvandel Online.desktop"), entry);
    EXPECT_TRUE(fs::exists(home_ / ".local/share/icons/hicolor/48x48/apps/orvandel-online.png"));

    // Stages in the order a player's install reaches them.
    std::vector<std::string> ids = EventIds();
    ASSERT_GE(ids.size(), 6u);
    EXPECT_EQ(ids[0], "LaunchDler");
    EXPECT_EQ(ids[1], "Install");
    // The last three go out within moments of each other, each on its own, so they may arrive in
    // any order, and so may the extraction's and the downloads' last milestones sent just before
    // them (counted below); the order they are recorded in is the workflow tests' business.
    std::vector<std::string> tail;
    for (auto it = ids.rbegin(); it != ids.rend() && tail.size() < 3; ++it) {
        if (*it != "Decompress" && *it != "Downloaded") tail.push_back(*it);
    }
    std::sort(tail.begin(), tail.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Md5Check", "Play", "Ready2Play"}));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "Downloaded"), 6);  // 1, 5, 10, 30, 70, 100 %
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "Decompress"), 3);  // 5, 30, 100 %
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "Error"), 0);

    EXPECT_EQ(Status("Downloaded", "Downloaded"), "100%");
    // Primary and CDN both answer the probe at once on loopback: either may serve the packages.
    std::string cdnClass = Status("Downloaded", "CDN");
    EXPECT_TRUE(cdnClass == "1" || cdnClass == "2") << cdnClass;
    EXPECT_EQ(Status("Play", "Version"), "1.0.3");
    EXPECT_EQ(Status("Finish", "MorvaneExtracted"), "100%");
    EXPECT_EQ(Requests("1/morvane.7z"), 1);
    EXPECT_EQ(Requests("2/art.vpk"), 1);
    EXPECT_EQ(secondary().RequestCount("/en_my/1/morvane.7z"), 0);

    // The archive was extracted while it downloaded, its headers read ahead from the host serving
    // it: after the check the files were only moved into place, and nothing staged is left.
    std::string log = testsupport::ReadFile(home_ / ".local/state/morvane/installer.log");
    EXPECT_NE(log.find("extraction: the files staged during the download moved into place\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("extraction: from the archive"), std::string::npos) << log;
    // The archive was digested as it arrived: its check read it no more.
    EXPECT_NE(log.find("check morvane.7z: digested during the download"), std::string::npos) << log;
    EXPECT_GE(primary().PartCount("/en_my/1/morvane.7z") + cdn().PartCount("/1/morvane.7z"), 2);
    EXPECT_FALSE(fs::exists(install_ / "tmp_download/staged"));
}

TEST_F(Install, AHostIgnoringRangesLeavesTheArchiveToTheDecoderAhead) {
    StartHosts(DemoSite());
    primary().SetFault("/en_my/1/morvane.7z", "norange");
    cdn().SetFault("/1/morvane.7z", "norange");
    RunResult run = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectInstalledGame();
    std::string log = testsupport::ReadFile(home_ / ".local/state/morvane/installer.log");
    EXPECT_NE(log.find("extraction: staged files not used: the archive's headers could not be fetched ahead\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("extraction: writing out the blocks decoded during the download\n"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(install_ / "tmp_download/staged"));
}

TEST_F(Install, AStagedArchiveFailingItsCheckPutsNothingInTheInstallFolder) {
    fs::path site = dir_.path() / "site";
    CopySite(DemoSite(), site);
    std::uintmax_t size = fs::file_size(site / "en_my/1/morvane.7z");
    RewriteListLine(site, "morvane.7z", " morvane.7z [1/morvane.7z] [" + std::to_string(size) + "] [00000001] [1]");
    StartHosts(site);
    const auto parts = [&] { return primary().PartCount("/en_my/1/morvane.7z") + cdn().PartCount("/1/morvane.7z"); };
    RunResult run = RunInstaller(install_.string() + "/", seconds(120), [&] { return Requests("1/morvane.7z") >= 2; });
    EXPECT_TRUE(run.exitCode == -2 || run.exitCode == 3) << run.exitCode << run.output;
    EXPECT_GE(parts(), 2) << "the extraction was staged";
    // Only the status folder, the channel file and the packages: not one of the game's files.
    for (const auto& entry : fs::directory_iterator(install_)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "tmp_download" || name == "ini" || name.find(".vpk") != std::string::npos) << name;
    }
    for (const auto& [path, bytes] : GameFiles()) EXPECT_FALSE(fs::exists(install_ / path)) << path;
}

TEST_F(Install, AnArchiveTheDecoderCannotFollowIsExtractedFromTheArchiveItself) {
    // The same game packed with PPMd, which only the archive reader decodes.
    fs::path site = dir_.path() / "site";
    CopySite(DemoSite(), site);
    fs::path repacked = dir_.path() / "ppmd.7z";
    const pid_t pack = testsupport::StartChild(
        {"/bin/sh", "-c",
         "cd '" + (DemoSite() / ".build/game").string() + "' && 7z a -t7z -m0=PPMd '" + repacked.string() + "' ."});
    const std::optional<int> packed = testsupport::WaitChild(pack, std::chrono::minutes(1));
    if (!packed) testsupport::StopChild(pack, seconds(5));
    ASSERT_EQ(packed.value_or(-2), 0);
    ServeListedArchive(site, testsupport::ReadFile(repacked));
    StartHosts(site);
    RunResult run = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectInstalledGame();
    std::string log = testsupport::ReadFile(home_ / ".local/state/morvane/installer.log");
    EXPECT_NE(log.find("extraction: from the archive (decoded blocks not used: its blocks are not LZMA2 blocks packed "
                       "one after another)\n"),
              std::string::npos)
        << log;
}

TEST_F(Install, APrimaryThatDoesNotAnswerTheProbeLeavesTheDownloadsToTheCdn) {
    StartHosts(DemoSite(), /*primarySlow=*/true);
    RunResult run = RunInstaller(install_.string(), seconds(120));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectInstalledGame();
    EXPECT_EQ(cdn().RequestCount("/1/morvane.7z"), 1);
    EXPECT_EQ(cdn().RequestCount("/2/art.vpk"), 1);
    EXPECT_EQ(Status("Downloaded", "CDN"), "2");
    // The version and the list come from the primary host all the same.
    EXPECT_EQ(primary().RequestCount("/en_my/version.dat"), 1);
    EXPECT_EQ(primary().RequestCount("/en_my/1/morvane.7z"), 0);
    EXPECT_TRUE(ErrorTypes().empty());
    // The start waited for the probe, yet its Install report (the first with a channel id)
    // already carries the id read from the channel file.
    std::vector<std::string> ids = EventIds(), channels = ChannelIds();
    ASSERT_GE(ids.size(), 2u);
    ASSERT_EQ(ids[1], "Install");
    ASSERT_FALSE(channels.empty());
    EXPECT_NE(channels[0], "0");
}

TEST_F(Install, PackagesAlreadyPresentAndValidAreNotDownloaded) {
    fs::create_directories(install_);
    fs::copy_file(DemoSite() / "2/art.vpk", install_ / "art.vpk");
    fs::copy_file(DemoSite() / "2/data.vpk", install_ / "data.vpk");
    StartHosts(DemoSite());
    RunResult run = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectInstalledGame();
    EXPECT_EQ(Requests("2/art.vpk"), 0);
    EXPECT_EQ(Requests("2/data.vpk"), 0);
}

TEST_F(Install, AnInterruptedRunIsResumedByTheNextOne) {
    StartHosts(DemoSite());
    // Slow archive: the first run is killed part-way, the second resumes its temporary file.
    primary().SetFault("/en_my/1/morvane.7z", "rate=262144");
    cdn().SetFault("/1/morvane.7z", "rate=262144");
    fs::path partial = install_ / "tmp_download/morvane.7z.kv!";
    RunResult first = RunInstaller(install_.string() + "/", seconds(60), [&] {
        std::error_code ec;
        if (fs::file_size(partial, ec) <= 300000 || ec) return false;
        ::kill(child_, SIGKILL);
        return true;
    });
    ASSERT_EQ(first.exitCode, -2);
    std::uintmax_t kept = fs::file_size(partial);
    ASSERT_GT(kept, 0u);
    // Killed while extracting ahead: only its staging folder is left (the folder's lock file
    // stays; the kernel dropped the lock with the process), and nothing of the game outside it.
    EXPECT_TRUE(fs::exists(install_ / "tmp_download/staged"));
    for (const auto& entry : fs::directory_iterator(install_ / "tmp_download")) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "downinfo.ini" || name == "morvane.7z.kv!" || name == "checkdownloadlist.dat" ||
                    name == "install.lock" || name == "staged")
            << name;
    }
    for (const auto& [path, bytes] : GameFiles()) EXPECT_FALSE(fs::exists(install_ / path)) << path;
    // What a killed run staged, cut short, is never taken for the game's.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(install_ / "tmp_download/staged", ec)) {
        if (entry.is_regular_file()) fs::resize_file(entry.path(), 1, ec);
    }

    primary().ClearFaults();
    cdn().ClearFaults();
    RunResult second = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(second.exitCode, 0) << second.output;
    ExpectInstalledGame();
    EXPECT_FALSE(fs::exists(install_ / "tmp_download/staged"));
    std::string range = primary().LastRange("/en_my/1/morvane.7z") + cdn().LastRange("/1/morvane.7z");
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
    EXPECT_GE(std::stoull(range.substr(6)), kept);
}

// A kill after the archive was whole leaves a staging that no download will replace: the next run
// removes it before extracting from the archive on disk.
TEST_F(Install, AStagingLeftBesideAWholeArchiveIsRemoved) {
    fs::create_directories(install_ / "tmp_download/staged/game");
    fs::copy_file(DemoSite() / "en_my/1/morvane.7z", install_ / "tmp_download/morvane.7z");
    testsupport::WriteFile(install_ / "tmp_download/staged/game/left.bin", std::string(4096, 'x'));
    StartHosts(DemoSite());
    RunResult run = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectInstalledGame();
    EXPECT_FALSE(fs::exists(install_ / "tmp_download/staged"));
    EXPECT_FALSE(fs::exists(install_ / "game/left.bin"));
}

TEST_F(Install, PauseAndContinueResumeThePartialArchive) {
    StartHosts(DemoSite());
    primary().SetFault("/en_my/1/morvane.7z", "rate=262144");
    cdn().SetFault("/1/morvane.7z", "rate=262144");
    fs::path partial = install_ / "tmp_download/morvane.7z.kv!";
    auto waitFor = [](const std::function<bool()>& condition) {
        for (int i = 0; i < 600 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return condition();
    };
    std::uintmax_t atPause = 0;
    RunResult run = RunInstallerTyping(install_.string() + "/", seconds(120), [&](int input) {
        std::error_code ec;
        ASSERT_TRUE(waitFor([&] { return fs::file_size(partial, ec) > 300000 && !ec; }));
        ASSERT_EQ(::write(input, "\n", 1), 1);  // pause
        ASSERT_TRUE(waitFor([&] { return OutputSoFar().find("Paused.") != std::string::npos; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        atPause = fs::file_size(partial, ec);
        primary().ClearFaults();
        cdn().ClearFaults();
        ASSERT_EQ(::write(input, "\n", 1), 1);  // continue
    });
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectInstalledGame();
    EXPECT_EQ(Requests("1/morvane.7z"), 2) << "one request before the pause, one resumed after it";
    std::string range = primary().LastRange("/en_my/1/morvane.7z") + cdn().LastRange("/1/morvane.7z");
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
    EXPECT_EQ(std::stoull(range.substr(6)), atPause) << "resumed exactly where the pause left the file";
    std::vector<std::string> ids = EventIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Pause"), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Continue"), ids.end());
}

TEST_F(Install, CtrlCQuitsWithoutSayingTheGameWasStarted) {
    StartHosts(DemoSite());
    primary().SetFault("/en_my/1/morvane.7z", "rate=262144");
    cdn().SetFault("/1/morvane.7z", "rate=262144");
    fs::path partial = install_ / "tmp_download/morvane.7z.kv!";
    bool interrupted = false;
    RunResult run = RunInstaller(install_.string() + "/", seconds(60), [&] {
        std::error_code ec;
        if (!interrupted && fs::file_size(partial, ec) > 0 && !ec) interrupted = ::kill(child_, SIGINT) == 0;
        return false;
    });
    ASSERT_EQ(run.exitCode, 130) << run.output;
    EXPECT_NE(run.output.find("Quitting."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("The game was started."), std::string::npos) << run.output;
}

TEST_F(Install, InstallToWithoutATrailingSeparator) {
    StartHosts(DemoSite());
    RunResult run = RunInstaller(install_.string(), seconds(120));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectInstalledGame();
    // The status file sits below the install folder, not in a sibling "installtmp_download".
    EXPECT_TRUE(fs::exists(install_ / "tmp_download/downinfo.ini"));
    EXPECT_FALSE(fs::exists(install_.string() + "tmp_download"));
}

// A link planted where the status folder goes is replaced by a real folder: no download and no
// status write lands where it pointed.
TEST_F(Install, AStatusFolderLinkIsReplacedNotFollowed) {
    StartHosts(DemoSite());
    fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(install_);
    fs::create_symlink(elsewhere, install_ / "tmp_download");
    RunResult run = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectInstalledGame();
    EXPECT_FALSE(fs::is_symlink(install_ / "tmp_download"));
    EXPECT_TRUE(fs::exists(install_ / "tmp_download/downinfo.ini"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(Install, AFilesystemWithLessThanFiveGigabytesIsRefused) {
    fs::path small = dir_.path() / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64m") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    }
    StartHosts(DemoSite());
    RunResult run = RunInstaller((small / "game").string(), seconds(60));
    ::umount2(small.c_str(), MNT_DETACH);
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_NE(run.output.find("The installation of Orvandel Online requires 5GB of storage space."), std::string::npos)
        << run.output;
    std::vector<std::string> ids = EventIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Install"), ids.end());  // still recorded and reported
}

}  // namespace
}  // namespace e2e
