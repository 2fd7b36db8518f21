/*
 * Runs a private tmux server for headless end-to-end tests. Every command goes through Tmux(),
 * which points tmux at a socket inside folder_, so the server is kept apart from any other tmux.
 * Screen and Keys only make sense after Start has succeeded, and the destructor kills the server
 * only in that case.
 */
#include "tests/e2e_headless/tmux_terminal.h"

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace e2e {

using testsupport::RunShell;
using testsupport::ShellQuoted;

TmuxTerminal::~TmuxTerminal() {
    if (started_) RunShell(Tmux() + " kill-server >/dev/null 2>&1");
}

bool TmuxTerminal::Available() {
    return RunShell("command -v tmux >/dev/null") == 0;
}

std::string TmuxTerminal::Tmux() const {
    return "tmux -S " + ShellQuoted((folder_ / "tmux.sock").string());
}

bool TmuxTerminal::Start(int columns, int rows, const std::string& command) {
    // -f /dev/null loads no tmux configuration file, so each run starts the same way.
    started_ = RunShell(Tmux() + " -f /dev/null new-session -d -x " + std::to_string(columns) + " -y " +
                        std::to_string(rows) + " " + ShellQuoted(command)) == 0;
    return started_;
}

std::string TmuxTerminal::Screen(bool history) const {
    const std::filesystem::path shot = folder_ / "screen.txt";
    // The pane is captured into a file in folder_ and then read back; `-S -` starts the capture at
    // the first line of history.
    RunShell(Tmux() + " capture-pane -p" + (history ? " -S -" : "") + " > " + ShellQuoted(shot.string()));
    return testsupport::ReadFile(shot);
}

bool TmuxTerminal::Keys(const std::string& keys) const {
    return RunShell(Tmux() + " send-keys " + keys) == 0;
}

}  // namespace e2e
