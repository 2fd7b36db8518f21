/*
 * Waits on one descriptor in polls of at most 100 ms, checking the stop flags before each one, and
 * switches a descriptor between blocking and non-blocking.
 */
#include "down/net/socket_wait.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "down/stop_flag.h"
#include "platform/tick.h"

namespace down::net {
namespace {

constexpr int kStopCheckMs = 100;

}  // namespace

WaitResult WaitSocket(int fd, short events, int timeoutMs, const std::int32_t* stopFlag, const std::int32_t* partFlag) {
    const std::uint32_t start = platform::TickCount();
    for (;;) {
        if (StopRaised(stopFlag) || StopRaised(partFlag)) {
            return WaitResult::kStopped;
        }
        const int elapsed = static_cast<int>(platform::TickCount() - start);
        const int left = timeoutMs - elapsed;
        if (left <= 0) {
            return WaitResult::kTimedOut;
        }
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, std::min(left, kStopCheckMs));
        // Any returned event, error or hang-up included, counts as ready, and the caller's read or
        // write then meets the fault.
        if (n > 0) {
            return WaitResult::kReady;
        }
        // An interrupted poll just goes round again, with the time left still measured from the
        // start.
        if (n < 0 && errno != EINTR) {
            return WaitResult::kFailed;
        }
    }
}

bool SetBlocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    // The flags are read and written back, so only O_NONBLOCK changes.
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace down::net
