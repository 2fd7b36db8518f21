#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace workflow {

// The argument list that starts `program`: a Windows program (an "MZ" file) through wine when
// wine is installed, anything else directly.
std::vector<std::string> GameCommand(const std::string& program);

// The first executable `name` on $PATH ("" when there is none).
std::string FindProgram(const std::string& name);

// "<install folder>/play.exe" with doubled separators collapsed.
std::string GameProgramPath(const std::string& installFolder);

// Starts play.exe from `installFolder` with the installer's own rights, no shell, the install
// folder as working folder and the installer's environment. Returns the child's pid, or -1.
// The child is not waited for.
pid_t LaunchGame(const std::string& installFolder);

}  // namespace workflow
