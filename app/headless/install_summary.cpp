/*
 * Builds the closing lines of a finished install: the folder that holds the game program, and a
 * command that starts it, quoted for a shell.
 */
#include "app/headless/install_summary.h"

#include "workflow/desktop_entry.h"
#include "workflow/game_launch.h"

namespace app {

std::string ShellCommand(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& arg : arguments) {
        // An argument made only of these characters stays bare; an empty one or any other is
        // wrapped in single quotes, each inner quote written as '\'' so that it's becomes
        // 'it'\''s'.
        bool plain = !arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                           "0123456789/._-+=:,@") == std::string::npos;
        std::string quoted = "'";
        for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        quoted += "'";
        line += (line.empty() ? "" : " ") + (plain ? arg : quoted);
    }
    return line;
}

std::vector<std::string> InstallSummary(const std::string& installFolder) {
    std::string program = workflow::GameProgramPath(installFolder);
    std::string folder = program.substr(0, program.find_last_of('/'));
    return {
        std::string(workflow::kShortcutName) + " is installed in " + folder,
        "Start it from the application menu (" + std::string(workflow::kShortcutName) + ") or with:",
        "  " + ShellCommand(workflow::GameCommand(program)),
    };
}

}  // namespace app
