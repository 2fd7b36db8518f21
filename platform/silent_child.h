#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Starts `args` (args[0] looked up on PATH unless it holds a '/') without a shell, its standard
// input, output and error on /dev/null: a helper program's complaints are not ours to show.
// The child's id, or -1 when it could not start.
pid_t StartSilenced(const std::vector<std::string>& args);

// Waits for `pid` to end, at most `limit`; past that the child is killed and reaped. Its exit
// status (-1 when a signal ended it), or none when it was killed or could not be waited for.
std::optional<int> WaitOrKill(pid_t pid, std::chrono::milliseconds limit);

}  // namespace platform
