/*
 * Provides loopback sockets for the connection tests. Listener binds a TCP socket to the IPv4 or
 * IPv6 loopback address, reads back the bound port (a port of 0 lets the kernel choose one) and
 * accepts with a timeout. SilentPort builds a listener with backlog 0 and fills its accept queue
 * with non-blocking connections that are never accepted, until one gets no handshake within 300
 * ms; after that, new connects to the port get no answer. The filler sockets stay open until
 * destruction, because closing them would free room in the queue.
 */
#include "tests/down/loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace downtest {
namespace {

socklen_t Loopback(int family, int port, sockaddr_storage* storage) {
    *storage = {};
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<std::uint16_t>(port));
        a->sin6_addr = in6addr_loopback;
        return sizeof *a;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<std::uint16_t>(port));
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof *a;
}

// Starts a connection and reports whether the handshake finished within `waitMs`.
bool ConnectsWithin(int fd, int family, int port, int waitMs) {
    sockaddr_storage a;
    const socklen_t length = Loopback(family, port, &a);
    // In non-blocking mode connect returns EINPROGRESS instead of waiting for the handshake, and
    // poll then bounds the wait.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), length) == 0) {
        return true;
    }
    pollfd p{fd, POLLOUT, 0};
    // POLLOUT within waitMs means the handshake finished; any other error or a timeout counts as
    // no answer.
    return errno == EINPROGRESS && poll(&p, 1, waitMs) == 1;
}

}  // namespace

Listener::Listener(int backlog, int family, int port) {
    fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a;
    socklen_t length = Loopback(family, port, &a);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), length) != 0 || listen(fd_, backlog) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (fd_ >= 0) close(fd_);
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                               : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

Listener::~Listener() {
    close(fd_);
}

int Listener::Accept(int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) {
        return -1;
    }
    // Without this poll, accept4 would block forever when nothing is pending; with it the call
    // returns -1 once waitMs passes.
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

SilentPort::SilentPort(int family, int port) : family_(family), listener_(0, family, port) {
    // Fill the accept queue until a connection attempt no longer gets an answer.
    for (int i = 0; i < 16; ++i) {
        int fd = socket(family_, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The socket is stored before the check, so the destructor also closes the attempt that
        // got no answer.
        fillers_.push_back(fd);
        if (!ConnectsWithin(fd, family_, listener_.port(), 300)) {
            return;
        }
    }
    // If all 16 connections were answered, the port cannot be made silent and construction fails.
    throw std::runtime_error("the listener's queue never filled");
}

SilentPort::~SilentPort() {
    for (int fd : fillers_) {
        close(fd);
    }
}

}  // namespace downtest
