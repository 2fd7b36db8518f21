// The host probe and the ring against a primary host that refuses connections.
#include <algorithm>
#include <cstdlib>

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

}  // namespace
}  // namespace e2e
