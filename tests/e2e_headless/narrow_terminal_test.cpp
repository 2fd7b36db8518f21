// The runner in a 40-column terminal: the status line keeps the stage, percent and amount and
// drops what does not fit from the right, never wrapping onto a second line.
#include <regex>
#include <sstream>

#include "tests/e2e_headless/install_fixture.h"
#include "tests/e2e_headless/tmux_terminal.h"
#include "tests/support/child_process.h"
#include "tests/support/wait_for.h"

namespace e2e {
namespace {

using std::chrono::seconds;
using testsupport::ShellQuoted;
using testsupport::WaitFor;

class NarrowTerminal : public InstallFixture {};

TEST_F(NarrowTerminal, TheStatusLineLosesFieldsFromTheRight) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    StartHosts(DemoSite());
    primary().SetFault("/en_my/1/morvane.7z", "rate=196608");
    cdn().SetFault("/1/morvane.7z", "rate=196608");
    const std::string program = (testsupport::BuildDir() / "bin/morvane-headless").string();
    TmuxTerminal terminal(dir_.path());
    ASSERT_TRUE(terminal.Start(
        40, 30, ShellQuoted(program) + " --install-to " + ShellQuoted(install_.string()) + "; sleep 600"));
    auto Screen = [&] { return terminal.Screen(); };

    // 39 columns are used: stage, percent and amount fit; the bar, speed and time left do not.
    static const std::regex fitted(R"(^Downloading +\d+%  [0-9.]+/[0-9.]+ MB$)");
    auto statusShown = [&] {
        std::istringstream lines(Screen());
        for (std::string line; std::getline(lines, line);) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            if (std::regex_match(line, fitted)) return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitFor(statusShown, seconds(60))) << Screen();
    const std::string screen = Screen();
    EXPECT_EQ(screen.find("Downloading  ["), std::string::npos) << "a bar with nothing after it\n" << screen;
    std::istringstream lines(screen);
    int statusLines = 0;
    for (std::string line; std::getline(lines, line);) statusLines += line.rfind("Downloading", 0) == 0;
    EXPECT_EQ(statusLines, 1) << "one line, redrawn in place\n" << screen;
}

}  // namespace
}  // namespace e2e
