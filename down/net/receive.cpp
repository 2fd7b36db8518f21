#include "down/net/receive.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include "down/down_log.h"
#include "down/net/socket_wait.h"
#include "down/stop_flag.h"

namespace down::net {
namespace {

constexpr std::int64_t kBlock = 256;
// The kernel is asked for this much at once; the bytes are then handed out block by block.
constexpr std::int64_t kRead = 64 * 1024;

bool Stopped(const std::int32_t* stopFlag, const std::int32_t* partFlag) {
    return StopRaised(stopFlag) || StopRaised(partFlag);
}

}  // namespace

std::int64_t RecvWithTimeout(int sock, char* buffer, std::int64_t wanted, int seconds, const std::int32_t* stopFlag,
                             const std::int32_t* partFlag, ByteCallback callback, void* callbackData) {
    if (buffer == nullptr || stopFlag == nullptr || partFlag == nullptr) {
        return 0;
    }
    // Bytes land in the caller's buffer one large read at a time, never beyond `wanted`, so
    // nothing is taken from the socket that this call does not return.
    std::int64_t received = 0;
    while (!Stopped(stopFlag, partFlag) && received < wanted) {
        const auto read = static_cast<std::size_t>(std::min(kRead, wanted - received));
        // Bytes already waiting are taken at once; only an empty socket is waited on.
        ssize_t n = ::recv(sock, buffer + received, read, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitSocket(sock, POLLIN, seconds * 1000, stopFlag, partFlag) != WaitResult::kReady) {
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            DownLog("Failed recv\n");
            break;
        }
        // The read is counted in blocks with a stop check before each; a stop drops the rest
        // of the read, as the socket is given up then.
        for (std::int64_t at = 0; at < n; at += kBlock) {
            if (at > 0 && Stopped(stopFlag, partFlag)) {
                return received;
            }
            const std::int64_t block = std::min<std::int64_t>(kBlock, n - at);
            if (callback != nullptr) {
                callback(block, callbackData);
            }
            received += block;
        }
    }
    return received;
}

}  // namespace down::net
