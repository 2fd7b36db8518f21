#include "down/net/connect.h"

#include <cerrno>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "down/down_log.h"
#include "down/net/name_lookup.h"
#include "down/net/socket_wait.h"
#include "down/stop_flag.h"

namespace down::net {
namespace {

constexpr int kGuardedAttempts = 3;
constexpr int kGuardedWaitMs = 5 * 1000;

bool StopAny(const std::int32_t* stopFlag, const std::int32_t* partFlag) {
    return StopRaised(stopFlag) || StopRaised(partFlag);
}

bool SetTimeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

enum class Attempt { kConnected, kFailed, kBroken };

// One non-blocking connection attempt, waiting at most `waitMs`. kBroken: the socket itself
// could not be set up, which no further attempt would change.
Attempt TryConnect(int* fd, const in_addr& address, int port, int waitMs, int timeoutSeconds,
                   const std::int32_t* stopFlag, const std::int32_t* partFlag) {
    *fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (*fd < 0 || (timeoutSeconds > 0 && !SetTimeouts(*fd, timeoutSeconds)) || !SetBlocking(*fd, false)) {
        CloseSocket(fd);
        return Attempt::kBroken;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr = address;
    if (::connect(*fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
        return Attempt::kConnected;
    }
    if (errno == EINPROGRESS && WaitSocket(*fd, POLLOUT, waitMs, stopFlag, partFlag) == WaitResult::kReady) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(*fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
            return Attempt::kConnected;
        }
    }
    CloseSocket(fd);
    return Attempt::kFailed;
}

// Back to blocking mode for the caller's plain send and recv calls.
int Finish(int* sock) {
    if (!SetBlocking(*sock, true)) {
        CloseSocket(sock);
        return -1;
    }
    return 0;
}

}  // namespace

int ConnWithTime(int* sock, const std::string& host, int port, const std::int32_t* stopFlag) {
    *sock = -1;
    in_addr address{};
    if (!ResolveHostGuarded(host, &address, stopFlag)) {
        return -1;
    }
    for (int attempt = 0; attempt < kGuardedAttempts && !StopRaised(stopFlag); ++attempt) {
        switch (TryConnect(sock, address, port, kGuardedWaitMs, 0, stopFlag, nullptr)) {
            case Attempt::kConnected:
                return Finish(sock);
            case Attempt::kBroken:
                return -1;
            case Attempt::kFailed:
                break;
        }
    }
    return -1;
}

int ConnWithTime(int* sock, int seconds, int attempts, const std::string& host, int port,
                 const std::int32_t* stopFlag, const std::int32_t* partFlag) {
    *sock = -1;
    if (host.empty() || stopFlag == nullptr || partFlag == nullptr) {
        return -1;
    }
    in_addr address{};
    if (!ResolveHost(host, &address)) {
        return -1;
    }
    for (int attempt = 0; attempt < attempts && !StopAny(stopFlag, partFlag); ++attempt) {
        Attempt result = TryConnect(sock, address, port, seconds * 1000, seconds, stopFlag, partFlag);
        if (result == Attempt::kConnected) {
            break;
        }
        if (result == Attempt::kBroken) {
            return -1;
        }
        DownLog("超时：%d次\n", attempt);
        if (attempt == attempts - 1) {
            DownLog("超时退出!\n");
            return -1;
        }
    }
    if (*sock < 0 || StopAny(stopFlag, partFlag)) {
        CloseSocket(sock);
        return -1;
    }
    return Finish(sock);
}

int ConnWithTime(int* sock, int seconds, int attempts, const std::string& host, int port,
                 const std::int32_t* stopFlag) {
    return ConnWithTime(sock, seconds, attempts, host, port, stopFlag, &kNeverRaised);
}

}  // namespace down::net
