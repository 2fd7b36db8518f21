/*
 * Gives tests a loopback port with no listener, and probes whether an address and port accept TCP
 * connections.
 */
#include "tests/support/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testsupport {

// Binding to port 0 lets the kernel pick a free port, and getsockname reads which one it picked.
// Once the socket is closed, the port is free again and nothing listens on it.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool Listening(const std::string& address, int port) {
    // Any colon selects IPv6. An address that does not parse gives false without any connect.
    const bool six = address.find(':') != std::string::npos;
    const int fd = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    sockaddr_in6 a6{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a6.sin6_family = AF_INET6;
    // sin_port is already in network byte order, so it is copied unchanged.
    a6.sin6_port = a.sin_port;
    const bool parsed = six ? inet_pton(AF_INET6, address.c_str(), &a6.sin6_addr) == 1
                            : inet_pton(AF_INET, address.c_str(), &a.sin_addr) == 1;
    const bool ok = parsed && (six ? ::connect(fd, reinterpret_cast<sockaddr*>(&a6), sizeof a6)
                                   : ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) == 0;
    ::close(fd);
    return ok;
}

}  // namespace testsupport
