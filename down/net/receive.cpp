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

}  // namespace

std::int64_t RecvWithTimeout(int sock, char* buffer, std::int64_t wanted, int seconds,
                             const std::int32_t* stopFlag, const std::int32_t* partFlag,
                             ByteCallback callback, void* callbackData) {
    if (buffer == nullptr || stopFlag == nullptr || partFlag == nullptr) {
        return 0;
    }
    std::int64_t received = 0;
    while (!StopRaised(stopFlag) && !StopRaised(partFlag) && received < wanted) {
        const auto block = static_cast<std::size_t>(std::min(kBlock, wanted - received));
        // Bytes already waiting are taken at once; only an empty socket is waited on.
        ssize_t n = ::recv(sock, buffer + received, block, MSG_DONTWAIT);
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
        if (callback != nullptr) {
            callback(n, callbackData);
        }
        received += n;
    }
    return received;
}

}  // namespace down::net
