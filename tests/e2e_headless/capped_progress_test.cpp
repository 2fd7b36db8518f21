// The runner under a download cap of 200 KiB/s in a real terminal (tmux): the amount shown keeps
// up with the bytes on disk, sampled every 200 ms, and the speed shown is near the cap.
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/e2e_headless/bytes_on_disk.h"
#include "tests/e2e_headless/install_fixture.h"
#include "tests/e2e_headless/tmux_terminal.h"
#include "tests/support/child_process.h"

namespace e2e {
namespace {

using testsupport::ShellQuoted;

constexpr double kCap = 200 * 1024;
constexpr double kMiB = 1048576;

class CappedRunner : public InstallFixture {};

TEST_F(CappedRunner, AmountFollowsTheBytesOnDiskAndTheSpeedIsTheCap) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    StartHosts(DemoSite());
    const std::string program = (testsupport::BuildDir() / "bin/morvane-headless").string();
    TmuxTerminal terminal(dir_.path());
    ASSERT_TRUE(terminal.Start(120, 30,
                               "MORVANE_MAX_RATE=200K " + ShellQuoted(program) + " --install-to " +
                                   ShellQuoted(install_.string()) + "; sleep 600"));
    auto Screen = [&] { return terminal.Screen(false); };

    // "Downloading  [###---]  12%  1.2/9.8 MB  200 KB/s  0:43 left"
    static const std::regex status(R"(^Downloading +(\[[#-]+\] +)?\d+%  ([0-9.]+)/[0-9.]+ MB  ([0-9.]+) (KB|MB)/s)");
    int samples = 0, speedSamples = 0;
    double worstLag = -1e18;
    std::string worstLine;
    std::chrono::steady_clock::time_point firstShown{};
    // At most 30 s: 150 samples 200 ms apart; 16 s of them once the status line shows.
    for (int i = 0; i < 150; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string screen = Screen();
        const double disk = static_cast<double>(DownloadedOnDisk(install_));
        std::istringstream lines(screen);
        std::smatch m;
        for (std::string line; std::getline(lines, line);) {
            if (!std::regex_search(line, m, status)) continue;
            const auto now = std::chrono::steady_clock::now();
            if (samples++ == 0) firstShown = now;
            // The amount is shown to a tenth of a MiB.
            const double lag = disk - std::stod(m[2].str()) * kMiB - 0.05 * kMiB;
            if (lag > worstLag) {
                worstLag = lag;
                worstLine = line;
            }
            EXPECT_LE(lag, kCap) << "the amount shown lags the " << disk << " bytes on disk: " << line;
            if (now - firstShown >= std::chrono::seconds(5)) {
                ++speedSamples;
                const double speed = std::stod(m[3].str()) * (m[4].str() == "MB" ? kMiB : 1024);
                EXPECT_GE(speed, kCap * 0.5) << line;
                EXPECT_LE(speed, kCap * 1.5) << line;
            }
            break;
        }
        if (samples > 0 && std::chrono::steady_clock::now() - firstShown > std::chrono::seconds(16)) break;
    }
    EXPECT_GE(samples, 40) << Screen();
    EXPECT_GE(speedSamples, 20) << Screen();
    std::printf("worst lag %.0f bytes at: %s\n", worstLag, worstLine.c_str());
}

}  // namespace
}  // namespace e2e
