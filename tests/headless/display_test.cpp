#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/headless/terminal_display.h"
#include "tests/support/temp_dir.h"
#include "workflow/workflow_screen.h"

namespace {

using app::TerminalDisplay;
using Clock = TerminalDisplay::Clock;
using std::chrono::milliseconds;

// A screen with the amount line and the bars as the workflow draws them.
workflow::machine::Screen Drawn(const std::string& amount, int downloadBar, int extractBar = 0) {
    workflow::machine::Screen screen;
    screen.statusLine = "Downloading...";
    screen.amountLine = amount;
    screen.downloadBar = downloadBar;
    screen.extractBar = extractBar;
    return screen;
}

// The speed is that of every running transfer together; a resumed file's old bytes do not count.
TEST(TerminalDisplay, SpeedSumsEveryTransferAndTimeLeftFollowsFromIt) {
    TerminalDisplay display({false, true, -1});
    Clock::time_point t0 = Clock::now();
    display.OnScreen(Drawn("Download: 10.0MB/30.0MB", 33));
    const std::int64_t mib = 1 << 20;
    display.OnDownloadProgress(1, "https://h/1/morvane.7z", 8 * mib, t0);  // resumed at 8 MiB
    display.OnDownloadProgress(2, "https://h/2/art.vpk", 0, t0);
    for (int s = 1; s <= 4; ++s) {
        Clock::time_point t = t0 + std::chrono::seconds(s);
        display.OnDownloadProgress(1, "https://h/1/morvane.7z", (8 + s) * mib, t);
        display.OnDownloadProgress(2, "https://h/2/art.vpk", s * mib, t);
    }
    std::string text = display.StatusText(t0 + std::chrono::seconds(4), true, 200);
    EXPECT_EQ(text, "Downloading  [#######-----------------]   33%  10.0/30.0 MB  2.0 MB/s  0:10 left");
    EXPECT_EQ(display.StatusText(t0 + std::chrono::seconds(4), false, 200),
              "Downloading   33%  10.0/30.0 MB  2.0 MB/s  0:10 left");
    display.SetPaused(true);
    EXPECT_EQ(display.StatusText(t0 + std::chrono::seconds(4), false, 200), "Paused   33%  10.0/30.0 MB");
}

// A narrow terminal loses whole fields from the right; the bar shrinks into what the words leave.
TEST(TerminalDisplay, NarrowTerminalsLoseFieldsFromTheRight) {
    TerminalDisplay display({false, true, -1});
    Clock::time_point t0 = Clock::now();
    display.OnScreen(Drawn("Download: 10.0MB/30.0MB", 50));
    for (int s = 0; s <= 4; ++s) {
        display.OnDownloadProgress(1, "https://h/1/morvane.7z", s * (1 << 20), t0 + std::chrono::seconds(s));
    }
    const Clock::time_point now = t0 + std::chrono::seconds(4);
    const struct {
        std::size_t width;
        const char* text;
    } cases[] = {
        {200, "Downloading  [############------------]   50%  10.0/30.0 MB  1.0 MB/s  0:20 left"},
        {79, "Downloading  [###########------------]   50%  10.0/30.0 MB  1.0 MB/s  0:20 left"},
        {64, "Downloading  [####----]   50%  10.0/30.0 MB  1.0 MB/s  0:20 left"},
        {63, "Downloading   50%  10.0/30.0 MB  1.0 MB/s  0:20 left"},
        {51, "Downloading   50%  10.0/30.0 MB  1.0 MB/s"},
        {45, "Downloading   50%  10.0/30.0 MB  1.0 MB/s"},
        {40, "Downloading   50%  10.0/30.0 MB"},
        {30, "Downloading  [####-----]   50%"},
        {16, "Downloading"},
        {5, "Downl"},
    };
    for (const auto& c : cases) {
        const std::string text = display.StatusText(now, true, c.width);
        EXPECT_EQ(text, c.text) << c.width;
        EXPECT_LE(text.size(), c.width);
    }
}

// The workflow's own stage and percentage lead: packages still downloading after the extraction
// ended show as downloading, with the install's percentage, not as a finished extraction.
TEST(TerminalDisplay, TheWorkflowsOverallStageAndPercentageLead) {
    TerminalDisplay display({false, true, -1});
    Clock::time_point t0 = Clock::now();
    display.OnScreen(Drawn("Download: 20.0MB/40.0MB", 50));
    display.OnOverallStage("Extracting", 40);
    display.OnExtractProgress(4 << 20, 4 << 20, 12, t0);
    display.OnScreen(Drawn("Download: 20.0MB/40.0MB", 50, 100));
    EXPECT_EQ(display.StatusText(t0, false, 200).substr(0, 15), "Extracting   40");
    display.OnOverallStage("Downloading", 50);
    for (int s = 1; s <= 4; ++s) {
        display.OnDownloadProgress(3, "https://h/2/data.vpk", s * (1 << 20), t0 + std::chrono::seconds(s));
    }
    EXPECT_EQ(display.StatusText(t0 + std::chrono::seconds(4), false, 200),
              "Downloading   50%  20.0/40.0 MB  1.0 MB/s  0:20 left");
    display.OnOverallStage("Paused", 50);
    EXPECT_EQ(display.StatusText(t0 + std::chrono::seconds(4), false, 200), "Paused   50%  20.0/40.0 MB");
}

// Through a pipe: stage lines once, the entry count after the last entries, no terminal codes.
TEST(TerminalDisplay, PlainLinesForStagesAndTheExtractedCount) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        TerminalDisplay display({false, false, fds[1]});
        Clock::time_point t0 = Clock::now();
        display.OnDownloadProgress(0, "https://h/checkdownloadlist.dat", 10, t0);
        display.OnDownloadProgress(1, "https://h/1/morvane.7z", 10, t0);
        display.OnDownloadProgress(3, "https://h/2/data.vpk", 10, t0);
        display.OnExtractProgress(4 << 20, 1 << 20, 1, t0);
        display.OnExtractProgress(4 << 20, 4 << 20, 1233, t0);
        display.OnExtractProgress(4 << 20, 4 << 20, 1234, t0);  // empty entries after the last bytes
        display.OnScreen(Drawn("", 100));
        display.OnMessage("tips", "Disk space\r\nis low");
        display.Finish();
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(text, "Version and package list fetched\n"
                    "Archive downloaded and checked\n"
                    "Extracted 1,234 files\n"
                    "Game data downloaded and checked\n"
                    "[tips] Disk space\nis low\n");
}

TEST(TerminalDisplay, NumbersAndTimes) {
    EXPECT_EQ(app::GroupedNumber(0), "0");
    EXPECT_EQ(app::GroupedNumber(999), "999");
    EXPECT_EQ(app::GroupedNumber(1234), "1,234");
    EXPECT_EQ(app::GroupedNumber(1234567), "1,234,567");
    EXPECT_EQ(app::TimeLeftText(0.2), "0:01");
    EXPECT_EQ(app::TimeLeftText(725), "12:05");
    EXPECT_EQ(app::TimeLeftText(3723), "1:02:03");
    EXPECT_EQ(app::TimeLeftText(-1), "");
    EXPECT_EQ(app::TimeLeftText(1e12), "");
    EXPECT_EQ(app::RateText(512 * 1024), "512 KB/s");
    EXPECT_EQ(app::RateText(5.25 * 1048576), "5.2 MB/s");
}

}  // namespace
