/*
 * Resolves a host to stream socket addresses for a port. A numeric address is converted through
 * getaddrinfo without any lookup. Any other name starts a c-ares query on a private channel,
 * driven on the calling thread by Channel::Step in slices of at most 100 ms. Between slices the
 * stop flags and the deadline are checked, and OnAnswer fills the Answer whose done flag ends the
 * loop.
 */
#include "down/net/name_lookup.h"

#include <ares.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>

#include "down/stop_flag.h"

namespace down::net {
namespace {

constexpr int kStopCheckMs = 100;

bool AddressesOf(const std::string& host, int port, int flags, std::vector<SocketAddress>* addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With AI_NUMERICHOST, as LookUpHost passes it, this succeeds only for an address literal, and
    // AI_NUMERICSERV keeps the decimal port from being looked up as a service name.
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return false;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // An address too large for sockaddr_storage is skipped rather than cut.
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        addresses->push_back(address);
    }
    ::freeaddrinfo(found);
    return !addresses->empty();
}

void InitAresOnce() {
    static std::once_flag once;
    // call_once sets up the library once per process, even when threads look up at the same time.
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

struct Answer {
    bool done = false;
    int status = ARES_ENOTFOUND;
    std::vector<SocketAddress> addresses;
};

void OnAnswer(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
    auto* answer = static_cast<Answer*>(arg);
    answer->done = true;
    answer->status = status;
    if (status == ARES_SUCCESS && result != nullptr) {
        for (const ares_addrinfo_node* n = result->nodes; n != nullptr; n = n->ai_next) {
            if (n->ai_addrlen > sizeof(sockaddr_storage)) continue;
            SocketAddress address;
            std::memcpy(&address.storage, n->ai_addr, n->ai_addrlen);
            address.length = n->ai_addrlen;
            answer->addresses.push_back(address);
        }
    }
    if (result != nullptr) ares_freeaddrinfo(result);
}

// Owns a c-ares channel; destroying it cancels what is still asked.
class Channel {
public:
    Channel() {
        InitAresOnce();
        ok_ = ares_init(&channel_) == ARES_SUCCESS;
    }
    ~Channel() {
        if (ok_) ares_destroy(channel_);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    bool Ok() const { return ok_; }
    ares_channel Get() const { return channel_; }

    // Waits up to `ms` for the channel's sockets and lets c-ares handle what is ready.
    void Step(int ms) {
        std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> sockets{};
        // Each socket index in `bits` carries a read and a write interest, and only sockets with
        // some interest are polled.
        const int bits = ares_getsock(channel_, sockets.data(), static_cast<int>(sockets.size()));
        std::array<pollfd, ARES_GETSOCK_MAXNUM> polled{};
        nfds_t count = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
            if (events != 0) polled[count++] = pollfd{sockets[static_cast<std::size_t>(i)], events, 0};
        }
        timeval most{ms / 1000, (ms % 1000) * 1000};
        timeval wait{};
        // ares_timeout gives the shorter of `most` and the channel's own next retry. With ms 250
        // and a retry due in 80 ms, poll waits 80 ms.
        const timeval* next = ares_timeout(channel_, &most, &wait);
        const int waitMs = static_cast<int>(next->tv_sec * 1000 + next->tv_usec / 1000);
        // Waiting at least 1 ms keeps a wait that rounds to zero from becoming a busy spin, and
        // with no sockets poll just sleeps.
        const int ready = ::poll(polled.data(), count, std::max(waitMs, 1));
        if (ready <= 0) {
            // After a timeout or failed poll, c-ares still runs its timers, so queries whose time
            // is up are retried or failed.
            ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            return;
        }
        for (nfds_t i = 0; i < count; ++i) {
            const pollfd& p = polled[i];
            // Error and hang-up are handed over as readable, so c-ares reads the socket and sees
            // the failure.
            ares_process_fd(channel_, (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0 ? p.fd : ARES_SOCKET_BAD,
                            (p.revents & POLLOUT) != 0 ? p.fd : ARES_SOCKET_BAD);
        }
    }

private:
    ares_channel channel_ = nullptr;
    bool ok_ = false;
};

}  // namespace

std::string BareHost(const std::string& host) {
    // Only a matching pair is removed: "[::1]" becomes "::1", while "[::1" stays as it is.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

LookupResult LookUpHost(const std::string& host, int port, int timeoutMs, const std::int32_t* stopFlag,
                        const std::int32_t* partFlag, std::vector<SocketAddress>* addresses) {
    addresses->clear();
    const std::string name = BareHost(host);
    // An embedded NUL would cut the name short as a C string, so such a name is refused.
    if (name.empty() || name.find('\0') != std::string::npos) return LookupResult::kNotFound;
    if (AddressesOf(name, port, AI_NUMERICHOST, addresses)) return LookupResult::kFound;

    Answer answer;  // outlives the channel, whose end still calls back into it
    Channel channel;
    if (!channel.Ok()) return LookupResult::kNotFound;
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = ARES_AI_NUMERICSERV;
    const std::string service = std::to_string(port);
    ares_getaddrinfo(channel.Get(), name.c_str(), service.c_str(), &hints, OnAnswer, &answer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!answer.done) {
        // Returning here or on timeout destroys the channel, and that ends the query while
        // `answer` is still alive.
        if (StopRaised(stopFlag) || StopRaised(partFlag)) return LookupResult::kStopped;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return LookupResult::kTimedOut;
        // Steps of at most 100 ms bound how late a raised flag is seen, and the last step is cut
        // to the time left.
        channel.Step(static_cast<int>(std::min<long long>(left.count(), kStopCheckMs)));
    }
    if (answer.status != ARES_SUCCESS || answer.addresses.empty()) return LookupResult::kNotFound;
    *addresses = std::move(answer.addresses);
    return LookupResult::kFound;
}

}  // namespace down::net
