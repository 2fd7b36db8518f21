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

// Why play.exe in `installFolder` cannot be started on this machine, as a plain sentence that
// names what is missing or what to install; "" when it can be started. Looks at the file as
// exec would: present, a regular file, executable, and a format this system runs (a Windows
// program needs wine; an ELF program this machine's processor; a script its interpreter).
std::string GameStartProblem(const std::string& installFolder);

// Starts play.exe from `installFolder` with the installer's own rights, no shell, the install
// folder as working folder and the installer's environment. Returns the child's pid, or -1 when
// it could not be started: the exec's own failure (ENOEXEC included) counts, as posix_spawn
// reports it, and `error` (when given) gets a plain sentence saying why. The child is not
// waited for.
pid_t LaunchGame(const std::string& installFolder, std::string* error = nullptr);

}  // namespace workflow
