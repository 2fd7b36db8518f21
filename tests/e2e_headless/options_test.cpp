// The runner's command line: help, version and every kind of bad argument, as Linux tools answer.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testsupport::ShellQuoted;

// Each test runs the built binary through /bin/sh inside its own temporary folder, then compares
// the exit status and the separately captured standard output and error.
class Options : public ::testing::Test {
protected:
    struct Result {
        // -2 is left when the child did not exit within 30 seconds; a real exit status is never
        // negative, so such a timeout fails every status check.
        int status = -2;
        std::string out, err;
    };

    // morvane-headless with `args` (shell words), with no settings store and closed hosts:
    // nothing it does here may reach an install.
    Result Run(const std::string& args) {
        const std::string program = (testsupport::BuildDir() / "bin/morvane-headless").string();
        const fs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
        // HOME and XDG_CONFIG_HOME point into the temporary folder, and every host is one closed
        // local address, so no real settings store or server is touched. Standard input comes from
        // /dev/null, so nothing can wait on the keyboard. `args` is pasted in unquoted, so callers
        // quote their own words, as in "--install-to ''".
        const std::string command =
            "cd " + ShellQuoted(dir_.path().string()) + " && HOME=" + ShellQuoted(dir_.path().string()) +
            " XDG_CONFIG_HOME=" + ShellQuoted((dir_ / "config").string()) +
            " MORVANE_PRIMARY_HOST=127.0.0.1:9 MORVANE_SECONDARY_HOST=127.0.0.1:9 " +
            "MORVANE_CDN_HOST=127.0.0.1:9 MORVANE_REPORT_HOST=127.0.0.1:9 MORVANE_MOUNTS=/dev/null " +
            ShellQuoted(program) + " " + args + " >" + ShellQuoted(out.string()) + " 2>" + ShellQuoted(err.string()) +
            " </dev/null";
        pid_t pid = testsupport::StartChild({"/bin/sh", "-c", command});
        std::optional<int> status = testsupport::WaitChild(pid, std::chrono::seconds(30));
        // A child that hangs is stopped, so one stuck case does not block the rest of the suite.
        if (!status) testsupport::StopChild(pid, seconds(5));
        return {status.value_or(-2), testsupport::ReadFile(out), testsupport::ReadFile(err)};
    }

    testsupport::TempDir dir_;
};

// Checked as the start of the --help output, and as text somewhere in every error message.
constexpr const char* kUsageLine =
    "usage: morvane-headless [--install-to DIR] [--max-rate RATE] [--quiet] [--verbose] [--help] [--version]\n";
constexpr const char* kTryHelp = "Try 'morvane-headless --help' for more information.\n";

TEST_F(Options, HelpAndVersionGoToStandardOutput) {
    // "--he" is an unambiguous prefix of --help, so getopt_long-style abbreviation must accept it.
    for (const char* help : {"--help", "-h", "--he"}) {
        Result r = Run(help);
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_EQ(r.out.rfind(kUsageLine, 0), 0u) << help << "\n" << r.out;
        EXPECT_NE(r.out.find("--verify [DIR]"), std::string::npos);
        EXPECT_NE(r.out.find("  --max-rate RATE "), std::string::npos);
        EXPECT_NE(r.out.find("130 interrupted"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    Result r = Run("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("morvane-headless [0-9.]+\n"))) << r.out;
    EXPECT_EQ(r.err, "");
}

// Each bad command line: exit 2, nothing on standard output, the reason named on standard error,
// then the usage and where the help is; nothing is installed or looked up.
TEST_F(Options, BadArgumentsSayWhatIsWrong) {
    // `reason` must be the first line of standard error, word for word. Any later text is not
    // compared.
    const struct {
        const char* args;
        const char* reason;
    } cases[] = {
        {"--install-to", "morvane-headless: option '--install-to' requires an argument\n"},
        {"--quiet --max-rate", "morvane-headless: option '--max-rate' requires an argument\n"},
        {"--install-to ''", "morvane-headless: --install-to needs a folder\n"},
        {"--frobnicate", "morvane-headless: unrecognized option '--frobnicate'\n"},
        {"-x", "morvane-headless: invalid option -- 'x'\n"},
        {"--ver", "morvane-headless: option '--ver' is ambiguous; possibilities: '--verify' '--verbose' '--version'\n"},
        {"--quiet=yes", "morvane-headless: option '--quiet' doesn't allow an argument\n"},
        {"somewhere", "morvane-headless: unexpected argument 'somewhere' (the folder goes after --install-to)\n"},
        {"--verify a b", "morvane-headless: unexpected argument 'b'\n"},
        {"--verify --repair", "morvane-headless: --verify and --repair cannot be used together\n"},
        {"--install-to a --uninstall b", "morvane-headless: give the folder once: after --uninstall or --install-to\n"},
        {"--max-rate 2X", "morvane-headless: --max-rate 2X is not a rate\n"},
        {"--max-rate=-1", "morvane-headless: --max-rate -1 is not a rate\n"},
        {"--max-rate 1.5M", "morvane-headless: --max-rate 1.5M is not a rate\n"},
    };
    for (const auto& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        // rfind with position 0 matches only at the start, so this is a starts-with test.
        EXPECT_EQ(r.err.rfind(c.reason, 0), 0u) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(kUsageLine), std::string::npos) << c.args;
        // This is an ends-with test for the help hint. The size guard comes first, because a
        // shorter string would make the start position wrap around.
        EXPECT_TRUE(r.err.size() >= std::string(kTryHelp).size() &&
                    r.err.compare(r.err.size() - std::string(kTryHelp).size(), std::string::npos, kTryHelp) == 0)
            << c.args << "\n"
            << r.err;
    }
    // The state folder under the temporary HOME only appears once a run begins. Its absence shows
    // that every case stopped while the arguments were being parsed.
    EXPECT_FALSE(fs::exists(dir_ / ".local/state/morvane")) << "a bad command line started the run";
}

// The forms getopt allows reach the command: "--opt=value" and "--" before a folder named like an option.
TEST_F(Options, FolderFormsReachTheMaintenanceCommands) {
    // Without "--", a folder named "-odd" would be read as the short options -o, -d, -d.
    fs::create_directories(dir_ / "-odd");
    Result r = Run("--verify -- -odd");
    EXPECT_EQ(r.status, 2) << r.err;  // a folder without a manifest
    // The folder's path appears in the message, which shows the name reached the command as a
    // folder rather than as an option.
    EXPECT_NE((r.out + r.err).find("-odd/"), std::string::npos) << r.out << r.err;
    // This is the single-word "--opt=value" form, with the path shell-quoted.
    r = Run("--uninstall --install-to=" + ShellQuoted((dir_ / "-odd").string()));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE((r.out + r.err).find("-odd/"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace e2e
