#pragma once
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Starts `args` (args[0] is the program path) without a shell. Standard input comes from
// `inputFd` and standard output goes to `outputFd` (/dev/null for -1); standard error is ours.
// Throws std::runtime_error when it cannot start.
pid_t StartChild(const std::vector<std::string>& args, int inputFd = -1, int outputFd = -1);

// Waits up to `limit` for the child to end and reaps it. Its exit status (128 + signal when a
// signal ended it; -1 when it is not a child of ours), or nothing while it still runs.
std::optional<int> WaitChild(pid_t pid, std::chrono::milliseconds limit);

// `signalNumber` (SIGTERM by default), up to `grace` to end, then SIGKILL; the child is always reaped.
void StopChild(pid_t pid, std::chrono::milliseconds grace, int signalNumber = SIGTERM);

}  // namespace testsupport
