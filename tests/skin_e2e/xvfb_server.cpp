/*
 * Launches Xvfb in a child process and learns the display number it chose from a pipe handed over
 * with -displayfd.
 */
#include "tests/skin_e2e/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/child_process.h"

namespace e2e {

XvfbServer::~XvfbServer() {
    Stop();
}

bool XvfbServer::Start(int width, int height) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // Xvfb writes its display number to this descriptor, followed by a newline.
    const std::string fd = std::to_string(fds[1]);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        ::close(fds[0]);
        // The child's standard streams go to /dev/null so that server output stays out of the test
        // log.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const char* argv[] = {"Xvfb",      "-displayfd", fd.c_str(), "-screen",  "0",    screen.c_str(),
                              "-nolisten", "tcp",        "-wr",      "-noreset", nullptr};
        ::execv("/usr/bin/Xvfb", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Reads one byte at a time until a newline, end of file or 15 s have passed; the 200 ms poll
    // keeps the deadline checked.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char c;
        if (::read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    // No number means Xvfb failed or timed out, so Stop ends any child that exists.
    if (number.empty()) {
        Stop();
        return false;
    }
    display_ = ":" + number;
    return true;
}

void XvfbServer::Stop() {
    testsupport::StopChild(pid_, std::chrono::seconds(5));
    pid_ = -1;
}

}  // namespace e2e
