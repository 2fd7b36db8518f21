#pragma once
#include <string>
#include <vector>

namespace app {

// The closing lines of a finished install: where the game is and how to start it again.
std::vector<std::string> InstallSummary(const std::string& installFolder);

// `arguments` as one shell command line, each quoted where it needs it.
std::string ShellCommand(const std::vector<std::string>& arguments);

}  // namespace app
