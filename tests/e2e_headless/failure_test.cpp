// Installs that fail: what is recorded, what is deleted, and where the next start goes.
#include <fcntl.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <sstream>
#include <thread>

#include "tests/e2e_headless/install_fixture.h"
#include "platform/unique_fd.h"
#include "tests/support/child_process.h"

namespace e2e {
namespace {

using std::chrono::seconds;

constexpr char kArchive[] = "/en_my/1/morvane.7z";
constexpr char kList[] = "/en_my/1.0.3/checkdownloadlist.dat";

bool Has(const std::vector<std::string>& values, const std::string& v) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

using Failures = InstallFixture;

TEST_F(Failures, APackageWithAnotherDigestIsDeletedAndFetchedAgain) {
    fs::path site = dir_.path() / "site";
    CopySite(DemoSite(), site);
    ServeEverywhere(site, "2/art.vpk", testsupport::PatternBytes(3 << 20, 99));  // same size, other bytes
    StartHosts(site);
    // The extraction runs beside the package's retries: stop once both were seen (or at the limit).
    RunResult run = RunInstaller(install_.string() + "/", seconds(120),
                                 [&] { return Requests("2/art.vpk") >= 3 && fs::exists(install_ / "bin/engine.dat"); });
    EXPECT_EQ(run.exitCode, -2) << "a package that keeps failing is fetched again and again\n" << run.output;
    std::vector<std::string> errors = ErrorTypes();
    EXPECT_TRUE(Has(errors, "21") || Has(errors, "31")) << ::testing::PrintToString(errors);
    EXPECT_FALSE(Has(errors, "22"));
    EXPECT_EQ(Requests("2/data.vpk"), 1) << "the intact package is not fetched again";
    EXPECT_TRUE(fs::exists(install_ / "bin/engine.dat")) << "the archive was still extracted";
}

TEST_F(Failures, AnArchiveFailingItsCheckIsDeletedAndFetchedAgain) {
    fs::path site = dir_.path() / "site";
    CopySite(DemoSite(), site);
    std::uintmax_t size = fs::file_size(site / "en_my/1/morvane.7z");
    RewriteListLine(site, "morvane.7z", " morvane.7z [1/morvane.7z] [" + std::to_string(size) + "] [00000001] [1]");
    StartHosts(site);
    RunResult run = RunInstaller(install_.string() + "/", seconds(120), [&] { return Requests("1/morvane.7z") >= 2; });
    // Stopped by the test once fetched again, or given up after every host failed twice: each
    // failure brought new bytes, so the restarts are not paced and can all be over before the
    // test looks.
    EXPECT_TRUE(run.exitCode == -2 || run.exitCode == 3) << run.exitCode << run.output;
    EXPECT_GE(Requests("1/morvane.7z"), 2);
    EXPECT_TRUE(Has(ErrorTypes(), "33")) << ::testing::PrintToString(ErrorTypes());
    EXPECT_FALSE(fs::exists(install_ / "play.exe")) << "a failed archive is never extracted";
}

TEST_F(Failures, AnArchiveThatCannotBeExtractedIsDeletedAndFetchedAgain) {
    fs::path site = dir_.path() / "site";
    CopySite(DemoSite(), site);
    ServeListedArchive(site, "7z? no: this is not an archive\n" + testsupport::PatternBytes(4096, 7));
    StartHosts(site);
    RunResult run = RunInstaller(install_.string() + "/", seconds(120), [&] { return Requests("1/morvane.7z") >= 2; });
    // Stopped by the test once fetched again, or (on a slow machine, before the test looked) given
    // up after every host failed twice: fetched again either way.
    EXPECT_TRUE(run.exitCode == -2 || run.exitCode == 3) << run.exitCode << run.output;
    EXPECT_GE(Requests("1/morvane.7z"), 2);
    EXPECT_TRUE(Has(ErrorTypes(), "41")) << ::testing::PrintToString(ErrorTypes());
}

TEST_F(Failures, NoVersionFromEitherHostGivesTheInstallButtonBack) {
    StartHosts(DemoSite());
    primary().SetFault("/en_my/version.dat", "404");
    secondary().SetFault("/en_my/version.dat", "404");
    RunResult run = RunInstaller(install_.string() + "/", seconds(60));
    EXPECT_EQ(run.exitCode, 3) << run.output;
    std::vector<std::string> ids = EventIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "Error"), 3);  // "11", "12", then "24"
    EXPECT_EQ(Status("Error", "ErrorType"), "24");
    EXPECT_TRUE(Has(ErrorTypes(), "24"));
    EXPECT_EQ(Requests("1/morvane.7z"), 0);
}

TEST_F(Failures, NoPackageListFromEitherHost) {
    StartHosts(DemoSite());
    primary().SetFault(kList, "404");
    secondary().SetFault(kList, "404");
    RunResult run = RunInstaller(install_.string() + "/", seconds(60));
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_EQ(Status("Error", "ErrorType"), "25");
    EXPECT_EQ(ErrorTypes(), std::vector<std::string>{"25"}) << testsupport::ReadFile(events_);
}

TEST_F(Failures, DownloadFailuresMoveAlongTheRingAndComeBackToThePrimary) {
    StartHosts(DemoSite());
    // Every host breaks the archive off after 1000 bytes: each start fails and moves on.
    primary().SetFault(kArchive, "close=1000");
    cdn().SetFault("/1/morvane.7z", "close=1000");
    secondary().SetFault(kArchive, "close=1000");
    RunResult run = RunInstaller(install_.string() + "/", seconds(120), [&] {
        return primary().RequestCount(kArchive) + cdn().RequestCount("/1/morvane.7z") >= 2 &&
               secondary().RequestCount(kArchive) >= 1 && primary().RequestCount(kArchive) >= 1 &&
               cdn().RequestCount("/1/morvane.7z") >= 1 &&
               primary().RequestCount(kArchive) + cdn().RequestCount("/1/morvane.7z") +
                       secondary().RequestCount(kArchive) >=
                   4;
    });
    EXPECT_EQ(run.exitCode, -2) << run.output;
    // Whichever host the probe chose first, the ring visits all three and comes round again.
    EXPECT_GE(primary().RequestCount(kArchive), 1);
    EXPECT_GE(cdn().RequestCount("/1/morvane.7z"), 1);
    EXPECT_GE(secondary().RequestCount(kArchive), 1);
    std::vector<std::string> errors = ErrorTypes();
    EXPECT_TRUE(Has(errors, "23")) << ::testing::PrintToString(errors);
    EXPECT_TRUE(Has(errors, "11") && Has(errors, "13") && Has(errors, "12")) << ::testing::PrintToString(errors);
    // The partial archive is kept between the turns and resumed by the next host.
    EXPECT_FALSE(primary().LastRange(kArchive).empty() && cdn().LastRange("/1/morvane.7z").empty() &&
                 secondary().LastRange(kArchive).empty());
}


// A run that cannot finish ends by itself: the plain message, a non-zero exit, few threads.
constexpr seconds kGiveUpBound{100};
constexpr int kThreadBound = 40;

TEST_F(Failures, ADamagedArchiveWithItsListedDigestEndsWithAPlainMessage) {
    fs::path site = dir_.path() / "site";
    CopySite(DemoSite(), site);
    fs::path archive = site / "en_my/1/morvane.7z";
    std::string bytes = testsupport::ReadFile(archive);
    bytes.replace(bytes.size() / 2, 4096, testsupport::PatternBytes(4096, 5));  // the digest still matches: listed anew
    ServeListedArchive(site, bytes);
    StartHosts(site);
    RunResult run = RunInstaller(install_.string() + "/", kGiveUpBound + seconds(20));
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_LT(run.duration, kGiveUpBound);
    EXPECT_NE(run.output.find("Extracting morvane.7z failed on every download host, twice. Last error: the archive "
                              "is damaged on the server."),
              std::string::npos)
        << run.output;
    EXPECT_LE(run.maxThreads, kThreadBound);
    std::vector<std::string> errors = ErrorTypes();
    EXPECT_TRUE(Has(errors, "41")) << ::testing::PrintToString(errors);
    EXPECT_FALSE(fs::exists(install_ / "played.txt"));
}

// Every host answers the archive with the same fault.
class ArchiveFailingEverywhere : public InstallFixture {
protected:
    // Each host fails the archive twice, then the run ends with the plain message naming `lastError`.
    void ExpectGiveUp(const std::string& fault, const std::string& lastError) {
        primary().SetFault(kArchive, fault);
        cdn().SetFault("/1/morvane.7z", fault);
        secondary().SetFault(kArchive, fault);
        RunResult run = RunInstaller(install_.string() + "/", kGiveUpBound + seconds(20));
        EXPECT_EQ(run.exitCode, 3) << run.output;
        EXPECT_LT(run.duration, kGiveUpBound);
        EXPECT_NE(run.output.find(
                      "Downloading morvane.7z failed on every download host, twice. Last error: " + lastError + "."),
                  std::string::npos)
            << run.output;
        EXPECT_LE(run.maxThreads, kThreadBound);
        std::vector<std::string> errors = ErrorTypes();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), "23"), 6) << "each host twice, then no more restarts";
        EXPECT_TRUE(Has(errors, "23") && Has(errors, "11") && Has(errors, "13") && Has(errors, "12"))
            << ::testing::PrintToString(errors);
    }
};

TEST_F(ArchiveFailingEverywhere, MissingOnEveryHostEndsWithAPlainMessage) {
    StartHosts(DemoSite());
    ExpectGiveUp("404", "the file is missing on the download hosts");
}

TEST_F(ArchiveFailingEverywhere, BehindAnUntrustedCertificateOnEveryHostEndsNamingTheCertificate) {
    // The hosts answer the version and the list themselves and send the archive on to a host
    // whose certificate nobody trusts.
    testsupport::PublisherProcess untrusted({DemoSite(), {}, "untrusted", {}});
    StartHosts(DemoSite());
    ExpectGiveUp("redirect=" + untrusted.httpsUrl(kArchive), "the download host's certificate was refused");
    EXPECT_EQ(untrusted.RequestCount(kArchive), 0) << "no byte is asked of a host that is not trusted";
}

TEST_F(Failures, ConnectionsDroppedMidBodyOnEveryHostStillInstall) {
    StartHosts(DemoSite());
    for (const char* entry : {"1/morvane.7z", "2/art.vpk", "2/data.vpk"}) {
        // Every answer breaks off after a fifth of the file: each request gets a little further.
        std::string fault = "close=" + std::to_string(fs::file_size(DemoSite() / entry) / 5 + 1);
        primary().SetFault(std::string("/en_my/") + entry, fault);
        cdn().SetFault(std::string("/") + entry, fault);
        secondary().SetFault(std::string("/en_my/") + entry, fault);
    }
    RunResult run = RunInstaller(install_.string() + "/", seconds(180));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectGameFilesAndPackages();
    EXPECT_TRUE(fs::exists(install_ / "played.txt"));
    EXPECT_LE(run.maxThreads, kThreadBound);
    std::vector<std::string> errors = ErrorTypes();
    for (const char* check : {"21", "22", "31", "32", "33"}) {
        EXPECT_FALSE(Has(errors, check)) << check << " " << ::testing::PrintToString(errors);
    }
}

// An analytics host that takes connections and never answers.
class SilentAnalytics : public InstallFixture {
protected:
    void StartSilentHost() {
        listener_ = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM, 0));
        ASSERT_TRUE(listener_);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener_.Get(), 128), 0);
        socklen_t length = sizeof address;
        ASSERT_EQ(::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        setenv("MORVANE_REPORT_HOST", ("127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str(), 1);
    }
    platform::UniqueFd listener_;
};

TEST_F(SilentAnalytics, TheGameStartsWithoutWaitingForEveryReport) {
    StartHosts(DemoSite());
    StartSilentHost();
    RunResult run = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(fs::exists(install_ / "played.txt"));
    // Each report gives up on its own after its reply wait (5 s); none waits for another, so
    // only the Play report's wait stands between the finished install and the game.
    EXPECT_LT(run.duration, seconds(40)) << run.output;
}

TEST_F(SilentAnalytics, AQuitEndsPromptlyAndNeverStartsTheGame) {
    StartHosts(DemoSite());
    StartSilentHost();
    primary().SetFault("/en_my/1/morvane.7z", "rate=262144");
    cdn().SetFault("/1/morvane.7z", "rate=262144");
    fs::path partial = install_ / "tmp_download/morvane.7z.kv!";
    std::chrono::steady_clock::time_point interruptedAt{};
    RunResult run = RunInstaller(install_.string() + "/", seconds(90), [&] {
        std::error_code ec;
        if (interruptedAt.time_since_epoch().count() == 0 && fs::file_size(partial, ec) > 0 && !ec &&
            ::kill(child_, SIGINT) == 0) {
            interruptedAt = std::chrono::steady_clock::now();
        }
        return false;
    });
    auto quitTook = std::chrono::steady_clock::now() - interruptedAt;
    ASSERT_EQ(run.exitCode, 130) << run.output;
    // The Quit report's own reply wait (5 s) and a margin; the file check above adds 200 ms steps.
    EXPECT_LT(quitTook, seconds(12));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(fs::exists(install_ / "played.txt"));
    EXPECT_FALSE(fs::exists(home_ / "Desktop/Orvandel Online.desktop"));
    std::uintmax_t size = fs::file_size(partial);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(fs::file_size(partial), size) << "no download goes on after the quit";
}

}  // namespace
}  // namespace e2e
