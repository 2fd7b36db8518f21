// A run that ends without the game says why on standard error, with a non-zero exit.
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e_headless/install_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/no_network.h"

namespace e2e {
namespace {

using std::chrono::seconds;
using testsupport::ShellQuoted;

// The runner with standard output and standard error in two files; its exit status.
int RunSplit(const fs::path& installTo, const fs::path& out, const fs::path& err) {
    // Quoted because sh -c parses the whole command line; standard input comes from /dev/null, so
    // the runner can never wait for input.
    const std::string program = ShellQuoted((testsupport::BuildDir() / "bin/morvane-headless").string());
    pid_t pid =
        testsupport::StartChild({"/bin/sh", "-c",
                                 program + " --install-to " + ShellQuoted(installTo.string()) + " >" +
                                     ShellQuoted(out.string()) + " 2>" + ShellQuoted(err.string()) + " </dev/null"});
    std::optional<int> status = testsupport::WaitChild(pid, std::chrono::seconds(60));
    if (!status) testsupport::StopChild(pid, seconds(5));
    // A runner stopped after 60 s reports -2, which none of the expected exit codes equals.
    return status.value_or(-2);
}

using FailureMessages = InstallFixture;

TEST_F(FailureMessages, NoVersionFromAnyHostIsSaidOnStandardError) {
    StartHosts(DemoSite());
    // Both hosts asked for version.dat answer 404; the CDN, which serves no version file, is left
    // alone.
    primary().SetFault("/en_my/version.dat", "404");
    secondary().SetFault("/en_my/version.dat", "404");
    const fs::path out = dir_.path() / "out.txt", err = dir_.path() / "err.txt";
    // The expected message is looked for in the standard error file only; standard output is
    // printed just to explain a failure.
    EXPECT_EQ(RunSplit(install_, out, err), 3) << testsupport::ReadFile(out);
    EXPECT_NE(testsupport::ReadFile(err).find(
                  "Fetching the version file failed on the primary and the secondary download host."),
              std::string::npos)
        << "stderr:\n"
        << testsupport::ReadFile(err) << "stdout:\n"
        << testsupport::ReadFile(out);
}

// Every host refuses connections: the run ends at once with the step, both hosts asked and the
// cause on standard error, and the records of a missing version.
TEST_F(FailureMessages, EveryHostDownIsSaidWithTheHostsAndTheCause) {
    // In the expected message hosts[0] and hosts[2] are the two hosts tried, and hosts[1] is the
    // CDN host that must not appear.
    const std::vector<std::string> hosts = PointAtClosedPorts();
    const fs::path out = dir_.path() / "out.txt", err = dir_.path() / "err.txt";
    EXPECT_EQ(RunSplit(install_, out, err), 3) << testsupport::ReadFile(out);
    const std::string said = testsupport::ReadFile(err);
    EXPECT_NE(said.find("Fetching the version file failed on the primary and the secondary download host. Last "
                        "error: the download host refused the connection. Hosts tried: " +
                        hosts[0] + " and " + hosts[2] + "."),
              std::string::npos)
        << "stderr:\n"
        << said << "stdout:\n"
        << testsupport::ReadFile(out);
    EXPECT_EQ(said.find(hosts[1]), std::string::npos) << "the CDN host serves no version file";
    // The records of a missing version must hold error type 24.
    EXPECT_EQ(Status("Error", "ErrorType"), "24");
}

// Host names that do not resolve, looked up where no resolver can be reached (nothing leaves the
// machine): the message says the name was not found, not that the host refused.
TEST_F(FailureMessages, HostNamesThatDoNotResolveAreSaid) {
    // Called only for the rest of the environment it sets; the three host variables are then
    // overridden with names under .invalid, which never resolve.
    PointAtClosedPorts();  // the rest of the environment
    // Set before the child starts, so the runner that the shell starts sees them.
    setenv("MORVANE_PRIMARY_HOST", "primary.no-such-host.invalid", 1);
    setenv("MORVANE_CDN_HOST", "cdn.no-such-host.invalid", 1);
    setenv("MORVANE_SECONDARY_HOST", "secondary.no-such-host.invalid", 1);
    const fs::path out = dir_.path() / "out.txt", err = dir_.path() / "err.txt";
    const std::string command = ShellQuoted((testsupport::BuildDir() / "bin/morvane-headless").string()) +
                                " --install-to " + ShellQuoted(install_.string()) + " >" + ShellQuoted(out.string()) +
                                " 2>" + ShellQuoted(err.string()) + " </dev/null";
    std::string why;
    // The lambda runs where no network can be reached; execl returns only when it fails, and then
    // the child's status is 124.
    const std::optional<int> status = testsupport::RunWithoutNetwork(
        [&] {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            return 124;
        },
        seconds(60), &why);
    // No status means the network could not be cut off here, so the test is skipped with the
    // reason.
    if (!status) GTEST_SKIP() << why;
    EXPECT_EQ(*status, 3) << testsupport::ReadFile(out);
    const std::string said = testsupport::ReadFile(err);
    EXPECT_NE(said.find("Fetching the version file failed on the primary and the secondary download host. Last "
                        "error: the download host's name was not found. Hosts tried: primary.no-such-host.invalid "
                        "and secondary.no-such-host.invalid."),
              std::string::npos)
        << "stderr:\n"
        << said;
}

TEST_F(FailureMessages, AGiveUpNamesTheStepAndTheLastErrorOnStandardError) {
    StartHosts(DemoSite());
    // The archive is missing on all three hosts; the CDN serves it under a path without the en_my
    // prefix.
    for (auto* host : {&primary(), &secondary()}) host->SetFault("/en_my/1/morvane.7z", "404");
    cdn().SetFault("/1/morvane.7z", "404");
    const fs::path out = dir_.path() / "out.txt", err = dir_.path() / "err.txt";
    EXPECT_EQ(RunSplit(install_, out, err), 3) << testsupport::ReadFile(out);
    // The expected list: the primary and secondary by IP and the CDN by the name localhost, each
    // with its HTTPS port, in the order the message gives them.
    const std::string hosts = "127.0.0.1:" + std::to_string(primary().httpsPort()) +
                              ", localhost:" + std::to_string(cdn().httpsPort()) +
                              " and 127.0.0.1:" + std::to_string(secondary().httpsPort());
    EXPECT_NE(testsupport::ReadFile(err).find("Downloading morvane.7z failed on every download host, twice. Last "
                                              "error: the file is missing on the download hosts. Hosts tried: " +
                                              hosts + ". Click Install to try again."),
              std::string::npos)
        << "stderr:\n"
        << testsupport::ReadFile(err);
}

}  // namespace
}  // namespace e2e
