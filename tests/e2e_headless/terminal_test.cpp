// The terminal runner as a player sees it: in a real terminal (tmux) and through a pipe.
#include <regex>
#include <thread>

#include "tests/e2e_headless/install_fixture.h"
#include "tests/e2e_headless/tmux_terminal.h"
#include "tests/support/child_process.h"
#include "tests/support/wait_for.h"

namespace e2e {
namespace {

using std::chrono::seconds;
using testsupport::ShellQuoted;
using testsupport::RunShell;
using testsupport::WaitFor;

// Counts overlapping matches, because each search resumes one character after the last match. For
// example, CountOf("aaa", "aa") is 2.
int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Texts that only the debug log may hold.
const char* const kDebugTexts[] = {"NN_nn", "qm7z", ".kv!", "Extracting  ", "\xe5\x88\x9b\xe5\xbb\xba", "curl_easy"};

// Runs the runner in tmux, reads the screen including scrollback, and uses files that the shell
// writes after the runner ends to get its exit status and terminal settings.
class Terminal : public InstallFixture {
protected:
    // morvane-headless in a 100 x 40 tmux terminal of its own; its exit status lands in a file.
    void StartInTmux() {
        // Without tmux, the test is marked skipped.
        if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
        exitFile_ = dir_.path() / "exit.txt";
        std::string program = (testsupport::BuildDir() / "bin/morvane-headless").string();
        // After the runner exits, the shell records its status, then the terminal settings it left
        // behind. It then sleeps, so the pane stays open and its screen can still be read.
        std::string inner = ShellQuoted(program) + " --install-to " + ShellQuoted(install_.string()) + "; echo $? > " +
                            ShellQuoted(exitFile_.string()) + "; stty -a > " + ShellQuoted(sttyFile().string()) +
                            "; sleep 600";
        // A server of our own: it takes this process's environment (the hosts, HOME).
        ASSERT_TRUE(terminal_.Start(100, 40, inner));
    }
    // The whole terminal: the screen and what scrolled off it.
    std::string Screen() { return terminal_.Screen(); }
    // `keys` are tmux key names, such as "Enter" or "C-c".
    void Keys(const std::string& keys) { ASSERT_TRUE(terminal_.Keys(keys)); }
    std::optional<int> ExitStatus() {
        std::string text = testsupport::ReadFile(exitFile_);
        // No text yet means the shell has not yet written a status, so the runner is still
        // running. stoi ignores the trailing newline.
        if (text.empty()) return std::nullopt;
        return std::stoi(text);
    }
    // The status line as it is on screen now ("" when none is shown).
    std::string StatusLine() {
        std::string screen = Screen();
        // The stage word, two spaces, then a bar of # and - in brackets. The last match is kept,
        // which is the lowest one on the screen.
        static const std::regex status("(Downloading|Extracting|Paused)  \\[[#-]+\\][^\\n]*");
        std::string last;
        for (std::sregex_iterator it(screen.begin(), screen.end(), status), end; it != end; ++it) last = it->str();
        return last;
    }
    void SlowArchive() {
        // Both the primary and the CDN send the archive at 196608 bytes/s, so the download lasts
        // long enough to watch the status line and press keys.
        primary().SetFault("/en_my/1/morvane.7z", "rate=196608");
        cdn().SetFault("/1/morvane.7z", "rate=196608");
    }

    fs::path sttyFile() const { return dir_.path() / "stty.txt"; }
    // The terminal's settings once the runner has ended: typed keys are echoed again.
    bool EchoIsBack() {
        // Waits up to 10 s for the shell to write the stty output after the runner ends.
        WaitFor([&] { return !testsupport::ReadFile(sttyFile()).empty(); }, seconds(10));
        std::string stty = testsupport::ReadFile(sttyFile());
        // A space on each side keeps " echo " from matching flags such as echoe, and " -echo "
        // rules out echo being off.
        return stty.find(" echo ") != std::string::npos && stty.find(" -echo ") == std::string::npos;
    }

    // Built from the fixture's folder. Base-class members are set up before this member, so the
    // path already exists.
    TmuxTerminal terminal_{dir_.path()};
    fs::path exitFile_;
};

TEST_F(Terminal, OneStatusLineRedrawnInPlaceAndEnterPausesAndContinues) {
    StartHosts(DemoSite());
    SlowArchive();
    StartInTmux();
    // The first status line must start the line with "Downloading  [" within 60 s.
    ASSERT_TRUE(WaitFor([&] { return StatusLine().find("Downloading  [") == 0; }, seconds(60))) << Screen();
    std::string first = StatusLine();
    // Waiting for a different non-empty status line shows that the line is updated.
    ASSERT_TRUE(WaitFor([&] { return StatusLine() != first && !StatusLine().empty(); }, seconds(20))) << Screen();
    std::string later = StatusLine();
    // Stage, bar, percent, amount, speed and time left, on one line that is redrawn, not repeated.
    EXPECT_TRUE(std::regex_search(
        later, std::regex(R"(Downloading  \[[#-]{24}\] +\d+%  [0-9.]+/[0-9.]+ MB  [0-9.]+ (KB|MB)/s)")))
        << later;
    EXPECT_TRUE(WaitFor([&] { return std::regex_search(StatusLine(), std::regex(R"(\d+:\d\d left)")); }, seconds(20)))
        << Screen();
    // Only one status line across the whole terminal, scrollback included, so each update rewrote
    // the line in place instead of adding one.
    EXPECT_EQ(CountOf(Screen(), "Downloading  ["), 1) << Screen();

    Keys("Enter");
    ASSERT_TRUE(
        WaitFor([&] { return Screen().find("Paused. Press Enter to continue.") != std::string::npos; }, seconds(20)))
        << Screen();
    // The status line itself switches to the Paused stage.
    EXPECT_TRUE(WaitFor([&] { return StatusLine().rfind("Paused  [", 0) == 0; }, seconds(5))) << Screen();
    // The faults are cleared while paused, so the rest of the install runs at full speed once
    // continued.
    primary().ClearFaults();
    cdn().ClearFaults();
    Keys("Enter");
    ASSERT_TRUE(WaitFor([&] { return ExitStatus().has_value(); }, seconds(120))) << Screen();
    std::string screen = Screen();
    EXPECT_EQ(ExitStatus(), 0) << screen;
    EXPECT_NE(screen.find("Continuing."), std::string::npos) << screen;
    // Only the finished status lines' stages remain, each cleared before the next line.
    EXPECT_EQ(CountOf(screen, "Downloading  ["), 0) << screen;
    for (const char* line : {"Version and package list fetched\n", "Archive downloaded and checked\n",
                             "The game was started.\n", "Start it from the application menu"}) {
        EXPECT_EQ(CountOf(screen, line), 1) << line << "\n" << screen;
    }
    EXPECT_TRUE(std::regex_search(screen, std::regex("\nExtracted [0-9,]+ files\n"))) << screen;
    EXPECT_NE(screen.find("Orvandel Online is installed in " + install_.string() + "\n"), std::string::npos) << screen;
    for (const char* debug : kDebugTexts) EXPECT_EQ(screen.find(debug), std::string::npos) << debug << "\n" << screen;
    // played.txt exists, so the game was started.
    EXPECT_TRUE(fs::exists(install_ / "played.txt"));
    EXPECT_TRUE(EchoIsBack()) << testsupport::ReadFile(sttyFile());
}

TEST_F(Terminal, CtrlCQuits) {
    StartHosts(DemoSite());
    SlowArchive();
    StartInTmux();
    ASSERT_TRUE(WaitFor([&] { return StatusLine().find("Downloading  [") == 0; }, seconds(60))) << Screen();
    Keys("C-c");
    ASSERT_TRUE(WaitFor([&] { return ExitStatus().has_value(); }, seconds(60))) << Screen();
    std::string screen = Screen();
    // 130 is the shell convention of 128 plus SIGINT's number 2.
    EXPECT_EQ(ExitStatus(), 130) << screen;
    EXPECT_NE(screen.find("Quitting."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("The game was started."), std::string::npos) << screen;
    // Quitting during the download must not start the game.
    EXPECT_FALSE(fs::exists(install_ / "played.txt"));
    EXPECT_TRUE(EchoIsBack()) << testsupport::ReadFile(sttyFile());
}

// Through a pipe: plain lines only, progress now and then, the debug lines in the log file alone.
TEST_F(Terminal, APipeGetsPlainLinesAndTheLogFileTheDebugLines) {
    StartHosts(DemoSite());
    primary().SetFault("/en_my/1/morvane.7z", "rate=262144");
    cdn().SetFault("/1/morvane.7z", "rate=262144");
    std::string program = ShellQuoted((testsupport::BuildDir() / "bin/morvane-headless").string());
    fs::path out = dir_.path() / "out.txt", err = dir_.path() / "err.txt", status = dir_.path() / "status.txt";
    auto started = std::chrono::steady_clock::now();
    // The braces send the runner's stdout through cat, so it writes to a pipe and not a terminal.
    // `echo $?` saves the runner's own status, since the pipeline's status is cat's.
    ASSERT_EQ(RunShell("{ " + program + " --install-to " + ShellQuoted(install_.string()) + " 2>" +
                           ShellQuoted(err.string()) + " </dev/null; echo $? > " + ShellQuoted(status.string()) +
                           "; } | cat > " + ShellQuoted(out.string()),
                       seconds(120)),
              0);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string text = testsupport::ReadFile(out);
    ASSERT_EQ(testsupport::ReadFile(status), "0\n") << text;
    EXPECT_EQ(testsupport::ReadFile(err), "");
    // No carriage return or escape sequence, so nothing was redrawn in place.
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_EQ(text.find('\033'), std::string::npos) << text;
    for (const char* debug : kDebugTexts) EXPECT_EQ(text.find(debug), std::string::npos) << debug << "\n" << text;
    for (const char* line : {"Version and package list fetched\n", "Archive downloaded and checked\n",
                             "Game data downloaded and checked\n", "The game was started.\n"}) {
        EXPECT_EQ(CountOf(text, line), 1) << line << "\n" << text;
    }
    // The archive takes several seconds: a few progress lines, none closer than the interval.
    int progress = CountOf(text, "\nDownloading ") + CountOf(text, "\nExtracting ");
    EXPECT_GE(progress, 1) << text;
    // At most one progress line per 5 s of run time, plus two. For example, 12 s allows 4 lines.
    EXPECT_LE(progress, static_cast<int>(elapsed / 5) + 2) << elapsed << "\n" << text;

    // In pipe mode, the debug lines must still reach the log file under HOME.
    std::string log = testsupport::ReadFile(home_ / ".local/state/morvane/installer.log");
    EXPECT_NE(log.find("\t\tNN_nn in --> id: 10\n"), std::string::npos) << log;
    EXPECT_NE(log.find("morvane.7z.kv!, "), std::string::npos) << log;
    EXPECT_NE(log.find("qm7z----------------+1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nExtracting  "), std::string::npos) << log;

    // --quiet --verbose: the result without progress, the debug lines on stderr too.
    fs::remove(install_ / "played.txt");
    primary().ClearFaults();
    cdn().ClearFaults();
    // The faults are cleared first, so this run takes no longer than needed.
    ASSERT_EQ(RunShell(program + " --quiet --verbose --install-to " + ShellQuoted(install_.string()) + " >" +
                           ShellQuoted(out.string()) + " 2>" + ShellQuoted(err.string()) + " </dev/null",
                       seconds(120)),
              0);
    text = testsupport::ReadFile(out);
    EXPECT_NE(text.find("The game was started.\n"), std::string::npos) << text;
    // --quiet leaves out both progress lines and the "Install to:" line. --verbose also sends the
    // debug lines to stderr.
    EXPECT_EQ(text.find("Downloading"), std::string::npos) << text;
    EXPECT_EQ(text.find("Install to:"), std::string::npos) << text;
    EXPECT_NE(testsupport::ReadFile(err).find("\t\tNN_nn in --> id: 10\n"), std::string::npos);
}

// --max-rate wins over the setting and caps the whole install: the demo's 10 MB of packages at
// 2 MiB/s take about 5 s, where the setting's 64 KiB/s would take minutes.
TEST_F(Terminal, MaxRateOverTheSettingCapsTheInstall) {
    StartHosts(DemoSite());
    const std::string program = ShellQuoted((testsupport::BuildDir() / "bin/morvane-headless").string());
    const fs::path out = dir_ / "out.txt";
    // The setting asks for 64 KiB/s, and the --max-rate flag below asks for 2 MiB/s.
    setenv("MORVANE_MAX_RATE", "64K", 1);
    const auto start = std::chrono::steady_clock::now();
    const int status = RunShell(program + " --quiet --max-rate 2M --install-to " + ShellQuoted(install_.string()) +
                                    " >" + ShellQuoted(out.string()) + " 2>&1 </dev/null",
                                seconds(60));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Unset before the ASSERT, so a failing run does not leave the setting for later tests.
    unsetenv("MORVANE_MAX_RATE");
    ASSERT_EQ(status, 0) << testsupport::ReadFile(out);
    std::uintmax_t fetched = 0;
    // The archive and both packages: every byte the install downloads from the hosts.
    for (const char* entry : {"en_my/1/morvane.7z", "en_my/2/art.vpk", "en_my/2/data.vpk"}) {
        fetched += fs::file_size(DemoSite() / entry);
    }
    // Lower bound: 95% of the time these bytes need at 2 MiB/s (2 << 20). For example, 10 MiB
    // needs at least 4.75 s. 30 s is far below the 160 s that 10 MiB would take at 64 KiB/s.
    EXPECT_GE(took, 0.95 * static_cast<double>(fetched) / (2 << 20)) << "fetched " << fetched << " bytes";
    EXPECT_LE(took, 30.0);
    ExpectGameFilesAndPackages();
}

TEST_F(Terminal, FailureNamesTheLogFile) {
    StartHosts(DemoSite());
    // The primary and secondary hosts both answer 404 for the version file, so the install fails
    // with status 3.
    primary().SetFault("/en_my/version.dat", "404");
    secondary().SetFault("/en_my/version.dat", "404");
    RunResult run = RunInstaller(install_.string(), seconds(60));
    ASSERT_EQ(run.exitCode, 3) << run.output;
    fs::path log = home_ / ".local/state/morvane/installer.log";
    // The failure message must give the log's full path, and the log must exist.
    EXPECT_NE(run.output.find("The installation could not finish.\nThe installer's log: " + log.string() + "\n"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(fs::exists(log));
}

}  // namespace
}  // namespace e2e
