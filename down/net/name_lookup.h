#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace down::net {

// One address to connect to, IPv4 or IPv6, with its port.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int Family() const { return storage.ss_family; }
};

enum class LookupResult { kFound, kNotFound, kTimedOut, kStopped };

// The addresses of `host` for `port`, in the order the resolver gives them: a numeric IPv4 or
// IPv6 address (brackets allowed) as it stands, otherwise a lookup of both families on the
// calling thread that ends after `timeoutMs` or when either stop flag (may be null) is raised.
LookupResult LookUpHost(const std::string& host, int port, int timeoutMs, const std::int32_t* stopFlag,
                        const std::int32_t* partFlag, std::vector<SocketAddress>* addresses);

// The host of a URL without the brackets an IPv6 address is written in.
std::string BareHost(const std::string& host);

}  // namespace down::net
