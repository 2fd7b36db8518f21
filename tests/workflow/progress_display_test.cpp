/*
 * Tests the progress display that turns download and extraction reports into screen text, bar
 * positions and stage records. The Display fixture wires one InstallState, one Screen and a
 * callback that collects each reported stage number. Each test sets state fields directly, calls
 * OnDownloadProgress or OnExtractProgress, and then compares the screen and the collected stages.
 * The text helpers are checked on their own against fixed inputs.
 */
#include "workflow/progress_display.h"

#include <gtest/gtest.h>

#include "status/status_file.h"

namespace {

// Bytes in one mebibyte: reports pass byte counts, while the state holds totals in MiB.
constexpr double kMiB = 1048576.0;

// Members are built in declaration order, so state, screen and stages already exist when display
// is built from them. The tests then read the display's changes back from these members.
struct Display {
    workflow::InstallState state;
    workflow::machine::Screen screen;
    std::vector<int> stages;
    workflow::ProgressDisplay display{
        state, screen, [this](int stage, const std::string&, const std::string&) { stages.push_back(stage); }};
};

}  // namespace

TEST(ProgressDisplay, TextsTable) {
    // At 1024 and above the speed switches to MB with one decimal; below that it stays in KB with
    // two decimals. For example, 2560 / 1024 gives 2.5.
    EXPECT_EQ(workflow::SpeedText(1024), "Speed: 1.0 MB/S");
    EXPECT_EQ(workflow::SpeedText(1023.5), "Speed: 1023.50 KB/S");
    EXPECT_EQ(workflow::SpeedText(2048 + 512), "Speed: 2.5 MB/S");
    EXPECT_EQ(workflow::AmountText(12.34, 100), "Download: 12.3MB/100.0MB");
    // The two arguments fill the minutes and seconds fields, with the hours at 00.
    EXPECT_EQ(workflow::RemainingText(7, 5), "Estimated time: 00:07:05");
}

TEST(ProgressDisplay, NinetyNinePercentShowsDownloadedAndAFullBar) {
    Display d;
    d.state.totalMiB = 100;
    // 99.5 MiB of a 100 MiB total is shown as 100 percent, and every milestone up to 100 fires on
    // this one report.
    d.display.OnDownloadProgress(workflow::kKindArchive, "https://x/1/morvane.7z", 99.5 * kMiB, 500);
    EXPECT_EQ(d.state.downloadPercent, 100);
    EXPECT_EQ(d.screen.statusLine, "Downloaded");
    EXPECT_EQ(d.screen.downloadBar, 100);
    EXPECT_EQ(d.stages, std::vector<int>(6, workflow::kStageDownloaded));  // 1, 5, 10, 30, 70, 100 at once
}

TEST(ProgressDisplay, MilestonesFireOnceAndThePackageListChangesNothing) {
    Display d;
    d.state.totalMiB = 100;
    // A list report changes nothing, even at 50 percent.
    d.display.OnDownloadProgress(workflow::kKindList, "https://x/list", 50 * kMiB, 10);
    EXPECT_EQ(d.screen, workflow::machine::Screen{});
    EXPECT_TRUE(d.stages.empty());
    d.display.OnDownloadProgress(workflow::kKindArt, "https://x/2/art.vpk", 12 * kMiB, 10);
    // 12 MiB of 100 is 12 percent, which passes the 1, 5 and 10 milestones together.
    EXPECT_EQ(d.stages.size(), 3u);  // 1, 5 and 10 on one report
    d.display.OnDownloadProgress(workflow::kKindArt, "https://x/2/art.vpk", 13 * kMiB, 10);
    // 13 percent passes no new milestone, and milestones already sent are not sent again.
    EXPECT_EQ(d.stages.size(), 3u);
    EXPECT_EQ(d.screen.statusLine, "Downloading...");
    EXPECT_EQ(d.screen.amountLine, "Download: 13.0MB/100.0MB");
}

TEST(ProgressDisplay, AfterAContinueTheBarStaysAtItsSavedPositionUntilPassed) {
    Display d;
    d.state.totalMiB = 100;
    // A saved position of 40 holds the bar while the real percent is lower. At 41 percent the bar
    // follows the download again.
    d.state.savedBarPos = 40;
    d.display.OnDownloadProgress(workflow::kKindData, "u", 20 * kMiB, 10);
    EXPECT_EQ(d.screen.downloadBar, 40);
    d.display.OnDownloadProgress(workflow::kKindData, "u", 41 * kMiB, 10);
    EXPECT_EQ(d.screen.downloadBar, 41);
}

TEST(ProgressDisplay, RemainingTimeRules) {
    Display d;
    d.state.totalMiB = 100;
    // The average follows the previous report's speed: prime it with two reports.
    d.state.averageSpeed = 1000;
    d.state.lastSpeed = 1000;
    // 50 MiB left at 1000 bytes/ms: 51.2 s.
    d.display.OnDownloadProgress(workflow::kKindArchive, "u", 50 * kMiB, 1000);
    // 51.2 s is cut down to 51 whole seconds.
    EXPECT_EQ(d.screen.remainingLine, "Estimated time: 00:00:51");
    // Exactly 12 minutes (720 s at 1 byte/ms for 720/1024 MiB left) keeps the previous text.
    d.state.averageSpeed = 1;
    d.state.lastSpeed = 1;
    d.display.OnDownloadProgress(workflow::kKindArchive, "u", (100 - 720.0 / 1024) * kMiB, 1);
    EXPECT_EQ(d.screen.remainingLine, "Estimated time: 00:00:51");
    // Over 30 minutes, and an unknown speed, empty the line.
    d.display.OnDownloadProgress(workflow::kKindArchive, "u", 60 * kMiB, 1);
    EXPECT_EQ(d.screen.remainingLine, "");
    d.state.averageSpeed = 0;
    d.state.lastSpeed = 0;
    d.display.OnDownloadProgress(workflow::kKindArchive, "u", 61 * kMiB, 0);
    EXPECT_EQ(d.screen.remainingLine, "");
}

TEST(ProgressDisplay, AZeroSpeedShowsOnlyOnTheThirdReportInARow) {
    Display d;
    d.state.totalMiB = 100;
    d.display.OnDownloadProgress(workflow::kKindArchive, "u", 1 * kMiB, 2048);
    // The first two zero-speed reports in a row keep the last speed text.
    for (int i = 0; i < 2; ++i) d.display.OnDownloadProgress(workflow::kKindArchive, "u", 1 * kMiB, 0);
    EXPECT_EQ(d.screen.speedLine, "Speed: 2.0 MB/S");
    d.display.OnDownloadProgress(workflow::kKindArchive, "u", 1 * kMiB, 0);
    EXPECT_EQ(d.screen.speedLine, "Download: 0.00 KB/S");
}

TEST(ProgressDisplay, ExtractionPercentFromWholeMebibytesAndItsMilestones) {
    Display d;
    // The percent is counted in whole MiB, so a 512 KiB total gives no percent and the bar stays
    // at 0.
    d.display.OnExtractProgress(512 * 1024, 100);  // under 1 MiB in all: no percent
    EXPECT_FALSE(d.state.extracting) << "only the workflow marks an extraction as running";
    EXPECT_EQ(d.screen.extractBar, 0);
    // 70 whole MiB of 200 gives 35 percent, and the 5 extra bytes are dropped. Two Decompress
    // milestones lie at or below this point.
    d.display.OnExtractProgress(200 * kMiB, 70 * kMiB + 5);
    EXPECT_EQ(d.screen.extractBar, 35);
    EXPECT_EQ(d.stages, (std::vector<int>{workflow::kStageDecompress, workflow::kStageDecompress}));
    // A full extraction sends the last Decompress milestone once. A repeated full report sends
    // nothing more.
    d.display.OnExtractProgress(200 * kMiB, 200 * kMiB);
    EXPECT_EQ(d.stages.size(), 3u);
    d.display.OnExtractProgress(200 * kMiB, 200 * kMiB);
    EXPECT_EQ(d.stages.size(), 3u);
}
