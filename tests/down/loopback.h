#pragma once
#include <string>
#include <vector>

namespace downtest {

// A listening TCP socket on 127.0.0.1 with a port of the kernel's choosing.
class Listener {
public:
    explicit Listener(int backlog = 16);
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
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return listener_.port(); }

private:
    Listener listener_{0};
    std::vector<int> fillers_;
};

}  // namespace downtest
