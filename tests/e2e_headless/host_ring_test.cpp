// The host probe and the ring against a primary host that refuses connections.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>

#include "tests/e2e_headless/install_fixture.h"
#include "tests/support/loopback_port.h"

namespace e2e {
namespace {

using std::chrono::seconds;

class PrimaryDown : public InstallFixture {
protected:
    // The primary's name now leads to a port nothing listens on: every connection is refused at once.
    void TakePrimaryDown() {
        setenv("MORVANE_PRIMARY_HOST", ("127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort())).c_str(), 1);
    }
};

TEST_F(PrimaryDown, TheProbeTakesTheCdnThatAnswersAfterThePrimaryFailedFast) {
    StartHosts(DemoSite());
    TakePrimaryDown();
    RunResult run = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_GE(cdn().RequestCount("/1/morvane.7z"), 1) << "the answering CDN host is chosen";
    EXPECT_EQ(secondary().RequestCount("/en_my/1/morvane.7z"), 0) << "not the unprobed fallback";
    ExpectGameFilesAndPackages();
}

TEST_F(PrimaryDown, ARepairFetchesFromTheNextHost) {
    StartHosts(DemoSite());
    RunResult install = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(install.exitCode, 0) << install.output;
    ASSERT_TRUE(fs::remove(install_ / "art.vpk"));
    const int before = cdn().RequestCount("/2/art.vpk") + secondary().RequestCount("/en_my/2/art.vpk");

    TakePrimaryDown();
    RunResult repair = RunHeadless({"--repair", install_.string()}, seconds(120));
    EXPECT_EQ(repair.exitCode, 0) << repair.output;
    EXPECT_NE(repair.output.find("Repaired: the game is whole."), std::string::npos) << repair.output;
    EXPECT_GT(cdn().RequestCount("/2/art.vpk") + secondary().RequestCount("/en_my/2/art.vpk"), before)
        << "fetched again from a host after the primary";
    ExpectGameFilesAndPackages();
}

// The probe settles on the primary (the CDN never answers it), which then fails the package: the
// repair records the primary's error and fetches from the next host of the ring.
TEST_F(PrimaryDown, ARepairWhosePrimaryFailsTheDownloadMovesAlongTheRing) {
    StartHosts(DemoSite());
    RunResult install = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(install.exitCode, 0) << install.output;
    ASSERT_TRUE(fs::remove(install_ / "art.vpk"));
    const int before = cdn().RequestCount("/2/art.vpk");

    cdn().SetFault("/", "stall=1");
    primary().SetFault("/en_my/2/art.vpk", "404");
    RunResult repair = RunHeadless({"--repair", install_.string()}, seconds(120));
    EXPECT_EQ(repair.exitCode, 0) << repair.output;
    EXPECT_GT(cdn().RequestCount("/2/art.vpk"), before) << repair.output;
    const std::vector<std::string> errors = ErrorTypes();
    EXPECT_NE(std::find(errors.begin(), errors.end(), "11"), errors.end()) << ::testing::PrintToString(errors);
    ExpectGameFilesAndPackages();
}

// The archive step of a repair goes along the ring too: with the primary refusing connections, the
// damaged entries come from the archive of a host after it, and the rest of the game is untouched.
TEST_F(PrimaryDown, ARepairRestoresArchiveEntriesFromTheNextHost) {
    StartHosts(DemoSite());
    RunResult install = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(install.exitCode, 0) << install.output;
    std::map<std::string, std::string> files = GameFiles();
    files.erase("played.txt");
    ASSERT_GE(files.size(), 2u);
    const std::string removed = files.begin()->first, kept = std::next(files.begin())->first;
    ASSERT_TRUE(fs::remove(install_ / removed));
    struct stat before {};
    ASSERT_EQ(::stat((install_ / kept).c_str(), &before), 0);
    const int fetched = cdn().RequestCount("/1/morvane.7z") + secondary().RequestCount("/en_my/1/morvane.7z");

    TakePrimaryDown();
    RunResult repair = RunHeadless({"--repair", install_.string()}, seconds(120));
    EXPECT_EQ(repair.exitCode, 0) << repair.output;
    EXPECT_NE(repair.output.find(removed + ": missing"), std::string::npos) << repair.output;
    EXPECT_NE(repair.output.find("Restored 1 files from the archive."), std::string::npos) << repair.output;
    EXPECT_GT(cdn().RequestCount("/1/morvane.7z") + secondary().RequestCount("/en_my/1/morvane.7z"), fetched)
        << "the archive came from a host after the primary";
    EXPECT_FALSE(fs::exists(install_ / "tmp_download/morvane.7z"));
    struct stat after {};
    ASSERT_EQ(::stat((install_ / kept).c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ExpectGameFilesAndPackages();
}

// No host serves the archive: the repair goes round the ring, paced, and once every host has failed
// it twice stops with the install's plain message, the hosts' errors recorded on the way.
TEST_F(PrimaryDown, ARepairThatNoHostCanServeGivesUpWithAPlainMessage) {
    StartHosts(DemoSite());
    RunResult install = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(install.exitCode, 0) << install.output;
    std::map<std::string, std::string> files = GameFiles();
    files.erase("played.txt");
    ASSERT_TRUE(fs::remove(install_ / files.begin()->first));

    primary().SetFault("/en_my/1/morvane.7z", "404");
    cdn().SetFault("/1/morvane.7z", "404");
    secondary().SetFault("/en_my/1/morvane.7z", "404");
    RunResult repair = RunHeadless({"--repair", install_.string()}, seconds(180));
    EXPECT_EQ(repair.exitCode, 3) << repair.output;
    EXPECT_NE(repair.output.find("Downloading morvane.7z failed on every download host, twice. Last error: "),
              std::string::npos)
        << repair.output;
    EXPECT_NE(repair.output.find("The repair stopped."), std::string::npos) << repair.output;
    const std::vector<std::string> errors = ErrorTypes();
    for (const char* code : {"11", "12", "13", "23"}) {
        EXPECT_GE(std::count(errors.begin(), errors.end(), code), code[0] == '2' ? 6 : 2)
            << code << ": " << ::testing::PrintToString(errors);
    }
    EXPECT_EQ(RunHeadless({"--verify", install_.string()}, seconds(60)).exitCode, 1);
}

}  // namespace
}  // namespace e2e
