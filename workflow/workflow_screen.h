#pragma once
#include <string>

#include "workflow/install_machine.h"

namespace workflow::machine {

struct ControlState {
    bool visible = false;
    bool enabled = false;
    bool Usable() const { return visible && enabled; }
    bool operator==(const ControlState&) const = default;
};

// What the window and the terminal runner draw, derived from the workflow's state alone: no
// control is set by id and nothing is read back from a bar.
struct Screen {
    ControlState install, pause, continueButton, play;
    bool installToEnabled = false;                                 // the Install To box and its browse button
    std::string statusLine, amountLine, speedLine, remainingLine;  // the amount only once there is a status
    bool remainingShown = true;
    int downloadBar = 0, extractBar = 0;
    BarLook downloadBarLook = BarLook::kNone, extractBarLook = BarLook::kNone;
    int downloadBarSets = 0;  // changes each time the checks' end sets the download bar to 100 again
    // The runner's one status line: the workflow's overall stage and percentage. Downloads still
    // running outrank an extraction that has finished.
    std::string stage;
    int percent = 0;

    bool operator==(const Screen&) const = default;
};

Screen ScreenOf(const MachineState& state);

}  // namespace workflow::machine
