#pragma once
#include <sys/socket.h>

#include <string>
#include <vector>

namespace downtest {

// A listening TCP socket on loopback (127.0.0.1, or ::1 for AF_INET6) with a port of the
// kernel's choosing, or the one given.
class Listener {
public:
    explicit Listener(int backlog = 16, int family = AF_INET, int port = 0);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int port() const { return port_; }
    int fd() const { return fd_; }
    // The next connection, or -1 after `waitMs` without one.
    int Accept(int waitMs);

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port that accepts no more connections: its listener's queue is full, so new
// connection attempts hang without an answer until they time out.
class SilentPort {
public:
    explicit SilentPort(int family = AF_INET, int port = 0);
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return listener_.port(); }

private:
    int family_;
    Listener listener_;
    std::vector<int> fillers_;
};

}  // namespace downtest
