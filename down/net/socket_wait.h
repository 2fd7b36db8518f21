#pragma once
#include <cstdint>

namespace down::net {

enum class WaitResult { kReady, kTimedOut, kStopped, kFailed };

// Waits up to `timeoutMs` for `events` (poll flags) on `fd`, looking at the stop flags (either
// may be null) at least every 100 ms, so that a stopped task leaves its waits promptly.
WaitResult WaitSocket(int fd, short events, int timeoutMs, const std::int32_t* stopFlag, const std::int32_t* partFlag);

// Switches `fd` between blocking and non-blocking mode.
bool SetBlocking(int fd, bool blocking);

}  // namespace down::net
