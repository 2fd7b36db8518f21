/*
 * Runs the repair command by driving the workflow installer in repair mode behind a headless view
 * and drawing its notes on the view's terminal display. After the lock and manifest checks, each
 * note the installer sends becomes display lines. This thread then pumps the view's loop every 100
 * ms and ticks the display until maintenance ends. The exit code is taken from the installer's
 * repair record.
 */
#include "app/headless/repair.h"

#include <unistd.h>

#include <optional>

#include "app/headless/headless_view.h"
#include "app/headless/maintenance.h"
#include "report/event_report.h"
#include "workflow/install_lock.h"
#include "workflow/installer.h"

namespace app {

int RunRepair(const std::string& folder, bool live, bool quiet) {
    workflow::InstallLock lock;
    if (std::optional<int> busy = HoldFolder(folder, false, &lock)) return *busy;
    std::optional<workflow::InstallManifest> manifest = ManifestOrSay(folder, "nothing to repair against.");
    if (!manifest) return kExitNoManifest;
    int code = 0;
    {
        HeadlessView view({live, quiet, STDOUT_FILENO});
        TerminalDisplay& display = view.display();
        workflow::Installer installer(view);
        view.SetMessageRoute(
            [&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return installer.HandleMessage(m, w, l); });
        // A reference into the installer's state, so each note reads the current first and last
        // check results and the current phase.
        const workflow::machine::RepairRecord& repair = installer.state().repair;
        // The repair runs in the workflow; here it is only drawn.
        auto problems = [&](const workflow::CheckResult& check) {
            for (const workflow::Problem& p : check.problems) display.Line(ProblemLine(p));
        };
        auto say = [&](const workflow::machine::RepairSay& said) {
            using workflow::machine::RepairNote;
            switch (said.note) {
                case RepairNote::kProblems: problems(repair.first); break;
                case RepairNote::kNothingToRepair: display.Line("Nothing to repair: the game is whole."); break;
                case RepairNote::kStillDamaged:
                    // Finish prints any pending extracted line and clears the status line before
                    // the remaining problems are listed, so the status line is not drawn between
                    // them.
                    display.Finish();
                    problems(repair.last);
                    display.Line("Still damaged after the repair.");
                    break;
                case RepairNote::kRepaired:
                    display.Finish();
                    display.Line("Repaired: the game is whole.");
                    break;
                case RepairNote::kVerified: break;
                case RepairNote::kLine:
                    // The line that ends the repair ends its progress display too.
                    if (repair.phase == workflow::machine::RepairPhase::kDone) display.Finish();
                    display.Line(said.text);
                    break;
            }
        };
        installer.StartMaintenance(workflow::machine::Mode::kRepair, folder, std::move(*manifest), say);
        while (!installer.MaintenanceEnded()) {
            view.loop().Pump(100);
            display.Tick();
        }
        code = repair.exitCode;
    }
    // The stages' reports still go out (bounded) before the runner ends.
    report::WaitForPendingReports();
    return code;
}

}  // namespace app
