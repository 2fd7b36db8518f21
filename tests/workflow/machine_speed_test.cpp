#include <gtest/gtest.h>

#include <string>

#include "workflow/install_machine.h"
#include "workflow/progress_display.h"
#include "workflow/workflow_screen.h"

namespace workflow::machine {
namespace {

constexpr double kMiB = 1048576.0;
constexpr double kEngineSpeed = 5;  // the engine's per-file speed: shown only until the meter has measured

// The window's speed line from the machine alone, with the steps' times given by the test.
class MachineSpeedTest : public ::testing::Test {
protected:
    MachineSpeedTest() {
        hosts_.primary = "https://dl1.orvandel.test/en_my/";
        hosts_.cdn = "https://cdn.orvandel-online.test/";
        hosts_.secondary = "https://dl2.orvandel.test/en_my/";
        auto set = std::make_shared<PackageSet>();
        set->packages = {{"", "morvane.7z", "", 64 * 1048576, 1, 1},
                         {"", "art.vpk", "", 32 * 1048576, 2, 1},
                         {"", "data.vpk", "", 32 * 1048576, 3, 1}};
        set->archiveMiB = 64;
        set->dataMiB = 64;
        set->totalMiB = 128;
        packages_ = set;
    }

    void Do(const Event& event) { state_ = Step(std::move(state_), event, hosts_).state; }

    void Downloading() {
        Do(ProbeEnded{0});
        Do(InstallClicked{"/games/orvandel", 100});
        ListDone list;
        list.version = "1.0";
        list.list = ListOutcome::kFetched;
        list.packages = packages_;
        Do(ListResult{state_.start->id, list});
        ASSERT_EQ(state_.phase, Phase::kDownloading);
    }

    void Report(int kind, double bytes, std::int64_t atMs) {
        const std::string url = hosts_.primary + "1.0/" + std::to_string(kind) + "/file";
        Do(DownloadProgress{state_.start->id, kind, url, bytes, kEngineSpeed, true, 100, atMs});
    }

    std::string SpeedLine() const { return ScreenOf(state_).speedLine; }

    HostUrls hosts_;
    std::shared_ptr<const PackageSet> packages_;
    MachineState state_ = InitialState();
};

// Two transfers at 400,000 bytes a second each, reported every 250 ms: the line shows their sum
// in the engine's unit (bytes per millisecond as KB/S); the archive's resumed bytes do not count.
TEST_F(MachineSpeedTest, ShowsEveryRunningTransferTogether) {
    Downloading();
    const std::int64_t t0 = 1'000'000;
    for (int k = 0; k <= 8; ++k) {
        Report(1, 8 * kMiB + k * 100000.0, t0 + k * 250);
        Report(2, k * 100000.0, t0 + k * 250);
        if (k == 1) {
            EXPECT_EQ(SpeedLine(), SpeedText(kEngineSpeed)) << "a quarter second is no measure yet";
        }
    }
    EXPECT_EQ(SpeedLine(), "Speed: 800.00 KB/S");
    // Faster than 1024 bytes a millisecond: the MB/S form.
    for (int k = 9; k <= 28; ++k) {
        Report(1, 8 * kMiB + 800000 + (k - 8) * 400000.0, t0 + k * 250);
        Report(2, 800000 + (k - 8) * 400000.0, t0 + k * 250);
    }
    EXPECT_EQ(SpeedLine(), "Speed: 3.1 MB/S");
    // The reports carry the engine's average as before.
    EXPECT_NEAR(state_.progress.averageSpeed, kEngineSpeed, 1);
}

// Reports that bring no bytes for longer than the meter's window end at the zero text; a new
// start (pause, continue) counts from where its transfers resume.
TEST_F(MachineSpeedTest, FallsToZeroWhenNothingArrivesAndStartsAgainOnANewStart) {
    Downloading();
    std::int64_t t = 50'000;
    for (int k = 0; k <= 8; ++k, t += 250) Report(3, k * 50000.0, t);
    EXPECT_EQ(SpeedLine(), "Speed: 200.00 KB/S");
    for (int k = 0; k < 12; ++k, t += 250) Report(3, 400000, t);
    EXPECT_EQ(SpeedLine(), "Speed: 80.00 KB/S") << "within the window a stall only lowers the average";
    for (int k = 0; k < 16; ++k, t += 250) Report(3, 400000, t);
    EXPECT_EQ(SpeedLine(), "Download: 0.00 KB/S");

    Do(PauseClicked{});
    Do(ContinueClicked{100});
    if (state_.phase != Phase::kDownloading) {
        ListDone list;
        list.version = "1.0";
        list.list = ListOutcome::kFetched;
        list.packages = packages_;
        Do(ListResult{state_.start->id, list});
    }
    ASSERT_EQ(state_.phase, Phase::kDownloading);
    t += 60'000;
    for (int k = 0; k <= 8; ++k, t += 250) Report(3, 10 * kMiB + k * 25000.0, t);
    EXPECT_EQ(SpeedLine(), "Speed: 100.00 KB/S");
}

// Events without times (all at one instant) never make up a speed of their own: the engine's
// speed of the step is shown, as on an install too quick to measure.
TEST_F(MachineSpeedTest, StepsAtOneInstantShowTheEnginesSpeed) {
    Downloading();
    for (int k = 0; k < 50; ++k) Report(1, k * kMiB, 7);
    EXPECT_EQ(SpeedLine(), SpeedText(kEngineSpeed));
}

}  // namespace
}  // namespace workflow::machine
