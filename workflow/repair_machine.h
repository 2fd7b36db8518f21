#pragma once
#include <vector>

#include "workflow/hosts.h"
#include "workflow/install_machine.h"

namespace workflow::machine {

// One step of a verify or a repair (state.mode is not kInstall): the same events and effects as
// an install's where they mean the same (the list, the packages, the archive, progress, timers,
// records, report waits), and the modes' own (repair_mode.h). Pure, like Step.
void RepairStep(MachineState& state, const Event& event, std::vector<Effect>& effects, const HostUrls& hosts);

struct Screen;
// The one status line of a verify or a repair: its phase and percentage (no buttons).
void SetRepairStage(const MachineState& state, Screen& screen);

// True once a verify or a repair has ended; its exit status is state.repair.exitCode.
bool RepairEnded(const MachineState& state);

}  // namespace workflow::machine
