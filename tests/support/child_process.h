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

// `text` as one word for /bin/sh, in single quotes.
std::string ShellQuoted(const std::string& text);

// Runs `command` with /bin/sh; its exit status, or -2 when it outlived `limit` (then it is stopped).
int RunShell(const std::string& command, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace testsupport
