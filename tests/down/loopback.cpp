#include "tests/down/loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace downtest {
namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Starts a connection and reports whether the handshake finished within `waitMs`.
bool ConnectsWithin(int fd, int port, int waitMs) {
    sockaddr_in a = Loopback(port);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        return true;
    }
    pollfd p{fd, POLLOUT, 0};
    return errno == EINPROGRESS && poll(&p, 1, waitMs) == 1;
}

}  // namespace

Listener::Listener(int backlog) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, backlog) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(a.sin_port);
}

Listener::~Listener() {
    close(fd_);
}

int Listener::Accept(int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) {
        return -1;
    }
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

SilentPort::SilentPort() {
    // Fill the accept queue until a connection attempt no longer gets an answer.
    for (int i = 0; i < 16; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        fillers_.push_back(fd);
        if (!ConnectsWithin(fd, listener_.port(), 300)) {
            return;
        }
    }
    throw std::runtime_error("the listener's queue never filled");
}

SilentPort::~SilentPort() {
    for (int fd : fillers_) {
        close(fd);
    }
}

}  // namespace downtest
