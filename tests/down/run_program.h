#pragma once
#include <string>
#include <vector>

namespace downtest {

// Runs a program found on PATH (no shell) and waits for it: its exit status, -1 when a
// signal ended it, 127 when it could not be started.
int RunProgram(const std::vector<std::string>& args);

}  // namespace downtest
