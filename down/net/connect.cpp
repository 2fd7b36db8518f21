/*
 * Opens a blocking TCP socket to a host within time limits. The ConnWithTime variants look the
 * name up, then Connect runs up to `attempts` rounds of TryAll, which tries each address in turn
 * through a non-blocking TryAddress. The stop and part flags are checked between addresses,
 * between rounds and after a success, and a raised flag closes a socket just opened and yields
 * kStopped. The last round's outcome decides between kRefused and kFailed.
 */
#include "down/net/connect.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "down/down_log.h"
#include "down/net/name_lookup.h"
#include "down/net/socket_wait.h"
#include "down/stop_flag.h"
#include "platform/tick.h"

namespace down::net {
namespace {

// Longest host name the single-flag variant accepts; that variant also uses the lookup time,
// attempt count and per-attempt wait below.
constexpr std::size_t kMaxGuardedName = 130;
constexpr int kGuardedLookupMs = 2500;
constexpr int kGuardedAttempts = 3;
constexpr int kGuardedWaitMs = 5 * 1000;

bool StopAny(const std::int32_t* stopFlag, const std::int32_t* partFlag) {
    return StopRaised(stopFlag) || StopRaised(partFlag);
}

// These time-outs stay on the socket after it goes back to blocking mode, bounding the caller's
// later send and recv calls.
bool SetTimeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

enum class Attempt { kConnected, kFailed, kRefused, kBroken, kStopped };

// One non-blocking connection to one address, waiting at most `waitMs`. kBroken: no socket of
// that family could be set up, which no further attempt would change.
Attempt TryAddress(platform::UniqueFd* sock, const SocketAddress& address, int waitMs, int timeoutSeconds,
                   const std::int32_t* stopFlag, const std::int32_t* partFlag) {
    platform::UniqueFd fd(::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A timeoutSeconds of 0, as the guarded ConnWithTime passes, leaves the socket without
    // time-outs.
    if (!fd || (timeoutSeconds > 0 && !SetTimeouts(fd.Get(), timeoutSeconds)) || !SetBlocking(fd.Get(), false)) {
        return Attempt::kBroken;
    }
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        if (errno == ECONNREFUSED) return Attempt::kRefused;
        // Only EINPROGRESS means the non-blocking connection is under way; its outcome then comes
        // from SO_ERROR once the socket is writable.
        if (errno != EINPROGRESS) return Attempt::kFailed;
        const WaitResult waited = WaitSocket(fd.Get(), POLLOUT, waitMs, stopFlag, partFlag);
        if (waited == WaitResult::kStopped) return Attempt::kStopped;
        int error = 0;
        socklen_t length = sizeof error;
        if (waited != WaitResult::kReady || ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            return Attempt::kFailed;
        }
        if (error != 0) return error == ECONNREFUSED ? Attempt::kRefused : Attempt::kFailed;
    }
    // Back to blocking mode for the caller's plain send and recv calls.
    if (!SetBlocking(fd.Get(), true)) return Attempt::kBroken;
    *sock = std::move(fd);
    return Attempt::kConnected;
}

// One attempt over every address. An address gets an even share of what is left of the
// attempt's wait, so one that never answers cannot starve the ones after it.
Attempt TryAll(platform::UniqueFd* sock, const std::vector<SocketAddress>& addresses, int waitMs, int timeoutSeconds,
               const std::int32_t* stopFlag, const std::int32_t* partFlag) {
    const std::uint32_t start = platform::TickCount();
    bool anyUsable = false;
    bool allRefused = true;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // Example: waitMs 9000 over 3 addresses gives the first 3000 ms; if it fails after 1000 ms
        // the next gets 8000 / 2 = 4000. A spent budget still gives each address 1 ms.
        const int left = waitMs - static_cast<int>(platform::TickCount() - start);
        const int share = std::max(1, left / static_cast<int>(addresses.size() - i));
        switch (TryAddress(sock, addresses[i], share, timeoutSeconds, stopFlag, partFlag)) {
            case Attempt::kConnected: return Attempt::kConnected;
            case Attempt::kStopped: return Attempt::kStopped;
            // A broken address neither counts as usable nor clears allRefused, so broken plus
            // refused addresses report kRefused.
            case Attempt::kBroken: break;
            case Attempt::kRefused: anyUsable = true; break;
            case Attempt::kFailed:
                anyUsable = true;
                allRefused = false;
                break;
        }
        if (StopAny(stopFlag, partFlag)) return Attempt::kStopped;
    }
    // kBroken only when no address was usable, as with an empty list, which Connect then turns
    // into kFailed at once.
    if (!anyUsable) return Attempt::kBroken;
    return allRefused ? Attempt::kRefused : Attempt::kFailed;
}

ConnectResult Connect(platform::UniqueFd* sock, const std::vector<SocketAddress>& addresses, int seconds, int attempts,
                      int waitMs, bool logTimeouts, const std::int32_t* stopFlag, const std::int32_t* partFlag) {
    // Holds only the latest round's outcome: a refused round followed by a timed-out one ends as
    // kFailed.
    bool refused = false;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (StopAny(stopFlag, partFlag)) return ConnectResult::kStopped;
        switch (TryAll(sock, addresses, waitMs, seconds, stopFlag, partFlag)) {
            case Attempt::kConnected:
                // A flag raised after the connection completed is seen only here; the fresh socket
                // is closed rather than handed over.
                if (StopAny(stopFlag, partFlag)) {
                    sock->Reset();
                    return ConnectResult::kStopped;
                }
                return ConnectResult::kConnected;
            case Attempt::kStopped: return ConnectResult::kStopped;
            case Attempt::kBroken: return ConnectResult::kFailed;
            case Attempt::kRefused: refused = true; break;
            case Attempt::kFailed: refused = false; break;
        }
        // Logs after every round that did not connect, counting from 0, with one more line after
        // the last.
        if (logTimeouts) {
            DownLog("超时：%d次\n", attempt);
            if (attempt == attempts - 1) DownLog("超时退出!\n");
        }
    }
    if (StopAny(stopFlag, partFlag)) return ConnectResult::kStopped;
    return refused ? ConnectResult::kRefused : ConnectResult::kFailed;
}

// Maps a lookup outcome other than kFound; every value but the two named becomes kFailed.
ConnectResult Looked(LookupResult result) {
    switch (result) {
        case LookupResult::kStopped: return ConnectResult::kStopped;
        case LookupResult::kNotFound: return ConnectResult::kNameNotFound;
        default: return ConnectResult::kFailed;
    }
}

}  // namespace

ConnectResult ConnWithTime(platform::UniqueFd* sock, const std::string& host, int port, const std::int32_t* stopFlag) {
    sock->Reset();
    // This variant has no part flag, no socket time-outs and no timeout logging.
    if (host.empty() || host.size() > kMaxGuardedName) return ConnectResult::kFailed;
    std::vector<SocketAddress> addresses;
    const LookupResult found = LookUpHost(host, port, kGuardedLookupMs, stopFlag, nullptr, &addresses);
    if (found != LookupResult::kFound) return Looked(found);
    return Connect(sock, addresses, 0, kGuardedAttempts, kGuardedWaitMs, false, stopFlag, nullptr);
}

ConnectResult ConnWithTime(platform::UniqueFd* sock, int seconds, int attempts, const std::string& host, int port,
                           const std::int32_t* stopFlag, const std::int32_t* partFlag) {
    sock->Reset();
    // Both flags are required here; the variant without a part flag passes kNeverRaised to meet
    // this.
    if (host.empty() || stopFlag == nullptr || partFlag == nullptr) return ConnectResult::kFailed;
    std::vector<SocketAddress> addresses;
    // The lookup gets at least one second: seconds 0 gives 1000 ms.
    const LookupResult found = LookUpHost(host, port, std::max(seconds, 1) * 1000, stopFlag, partFlag, &addresses);
    if (found != LookupResult::kFound) return Looked(found);
    return ConnectAny(sock, addresses, seconds, attempts, stopFlag, partFlag);
}

ConnectResult ConnWithTime(platform::UniqueFd* sock, int seconds, int attempts, const std::string& host, int port,
                           const std::int32_t* stopFlag) {
    return ConnWithTime(sock, seconds, attempts, host, port, stopFlag, &kNeverRaised);
}

ConnectResult ConnectAny(platform::UniqueFd* sock, const std::vector<SocketAddress>& addresses, int seconds,
                         int attempts, const std::int32_t* stopFlag, const std::int32_t* partFlag) {
    sock->Reset();
    if (addresses.empty()) return ConnectResult::kFailed;
    // Each round's wait is the same seconds value in ms, which also becomes the socket's send and
    // receive time-out.
    return Connect(sock, addresses, seconds, attempts, seconds * 1000, true, stopFlag, partFlag);
}

}  // namespace down::net
