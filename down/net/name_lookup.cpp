#include "down/net/name_lookup.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>

#include "down/stop_flag.h"

namespace down::net {
namespace {

constexpr std::size_t kMaxGuardedName = 130;
constexpr auto kLookupGuard = std::chrono::milliseconds(2500);
constexpr auto kStopCheck = std::chrono::milliseconds(100);

bool ParseDotted(const std::string& host, in_addr* address) {
    return ::inet_pton(AF_INET, host.c_str(), address) == 1;
}

bool LookUp(const std::string& host, in_addr* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

// Shared by the caller and the lookup thread; whichever leaves last frees it.
struct Lookup {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool found = false;
    in_addr address{};
};

}  // namespace

bool ResolveHost(const std::string& host, in_addr* address) {
    return !host.empty() && (ParseDotted(host, address) || LookUp(host, address));
}

bool ResolveHostGuarded(const std::string& host, in_addr* address, const std::int32_t* stopFlag) {
    if (host.empty() || ParseDotted(host, address)) {
        return !host.empty();
    }
    if (host.size() > kMaxGuardedName) {
        return false;
    }
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, name = host] {
            in_addr found{};
            bool ok = LookUp(name, &found);
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->found = ok;
            lookup->address = found;
            lookup->done = true;
            lookup->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kLookupGuard;
    std::unique_lock<std::mutex> lock(lookup->mutex);
    while (!lookup->done && !StopRaised(stopFlag) && std::chrono::steady_clock::now() < deadline) {
        lookup->finished.wait_for(lock, kStopCheck);
    }
    if (!lookup->done || !lookup->found) {
        return false;
    }
    *address = lookup->address;
    return true;
}

}  // namespace down::net
