/*
 * Derives the whole Screen from MachineState as a pure function. ScreenOf copies the progress
 * texts and bars; in install mode it then sets the buttons and the stage line. In repair mode the
 * buttons keep their hidden defaults, SetRepairStage sets the stage, and the amount total comes
 * from the repair's selected fetches.
 */
#include "workflow/workflow_screen.h"

#include "workflow/progress_display.h"
#include "workflow/repair_machine.h"

namespace workflow::machine {
namespace {

// Each phase shows at most one button, and every other control keeps its default of hidden and
// disabled; the finishing and quitting phases show none.
void SetButtons(const MachineState& state, Screen& screen) {
    auto shown = [](bool enabled) { return ControlState{true, enabled}; };
    switch (state.phase) {
        case Phase::kIdle:
            screen.install = shown(true);
            screen.installToEnabled = true;
            return;
        case Phase::kWaitingForProbe:
            screen.pause = shown(false);  // enabled once the start has its host
            return;
        case Phase::kFetchingList:
        case Phase::kRestartPending: screen.pause = shown(true); return;
        case Phase::kDownloading:
            if (state.installButtonBack) {
                // The disk-space watchdog gave the button back; the downloads go on.
                screen.install = shown(true);
                screen.installToEnabled = true;
            } else {
                screen.pause = shown(true);
            }
            return;
        case Phase::kPaused: screen.continueButton = shown(true); return;
        case Phase::kFinishing:
        case Phase::kGameStarted:
        case Phase::kQuitting:
        case Phase::kQuit: return;
    }
}

void SetStage(const MachineState& state, Screen& screen) {
    const ProgressValues& p = state.progress;
    // Downloading while either the archive or the packages are not ready yet.
    const bool downloading = state.phase == Phase::kDownloading && (!state.archiveReady || !state.packagesReady);
    switch (state.phase) {
        case Phase::kIdle: screen.stage = "Ready"; break;
        case Phase::kWaitingForProbe: screen.stage = "Choosing a download host"; break;
        case Phase::kFetchingList: screen.stage = "Fetching the package list"; break;
        case Phase::kPaused: screen.stage = "Paused"; break;
        case Phase::kRestartPending: screen.stage = "Waiting to try again"; break;
        case Phase::kFinishing: screen.stage = "Finishing"; break;
        case Phase::kGameStarted: screen.stage = "Game started"; break;
        case Phase::kQuitting:
        case Phase::kQuit: screen.stage = "Quitting"; break;
        case Phase::kDownloading:
            // "Extracting" appears only when both are ready and an extraction tag is set: ready
            // with tag 7 gives Extracting, ready with tag 0 gives Downloading.
            screen.stage = downloading || state.extractionTag == 0 ? "Downloading" : "Extracting";
            break;
    }
    // The percentage follows the stage: the extract bar while extracting, otherwise the download
    // percentage.
    screen.percent = screen.stage == "Extracting" ? p.extractBar : p.downloadPercent;
}

}  // namespace

Screen ScreenOf(const MachineState& state) {
    Screen screen;
    if (state.mode == Mode::kInstall) SetButtons(state, screen);
    const ProgressValues& p = state.progress;
    screen.statusLine = p.statusText;
    // The total is 0 while there is no package list.
    if (!p.statusText.empty()) screen.amountLine = AmountText(p.doneMiB, state.packages ? state.packages->totalMiB : 0);
    screen.speedLine = p.speedText;
    screen.remainingLine = p.remainingText;
    screen.remainingShown = p.remainingShown;
    screen.downloadBar = p.downloadBar;
    screen.extractBar = p.extractBar;
    screen.downloadBarLook = p.downloadBarLook;
    screen.downloadBarSets = p.downloadBarSets;
    screen.extractBarLook = p.extractBarLook;
    if (state.mode == Mode::kInstall) {
        SetStage(state, screen);
    } else {
        SetRepairStage(state, screen);
        double total = 0;
        // Sums the sizes of the up to three fetches that are selected. Dividing bytes by 1048576
        // gives MiB, so 2097152 becomes 2.0. In repair mode the amount line is set even without a
        // status.
        for (int i = 0; i < 3; ++i) total += state.repair.fetch[i] ? state.repair.fetchSize[i] : 0;
        screen.amountLine = AmountText(p.doneMiB, total / 1048576.0);
    }
    return screen;
}

}  // namespace workflow::machine
