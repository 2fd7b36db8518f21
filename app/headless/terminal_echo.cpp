#include "app/headless/terminal_echo.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace app {
namespace {

// The settings to put back when a signal ends the process (one terminal per process).
int g_fd = -1;
termios g_saved{};

void RestoreAndDie(int signalNumber) {
    ::tcsetattr(g_fd, TCSANOW, &g_saved);  // async-signal-safe
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

}  // namespace

TerminalEcho::TerminalEcho(int fd) : fd_(fd) {
    if (::isatty(fd) == 0 || ::tcgetattr(fd, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    changed_ = ::tcsetattr(fd, TCSANOW, &quiet) == 0;
    if (changed_) {
        g_fd = fd;
        g_saved = saved_;
        // A terminal left without echo is the player's problem long after we are gone.
        for (int s : {SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, RestoreAndDie);
    }
}

void TerminalEcho::Restore() {
    if (changed_) ::tcsetattr(fd_, TCSANOW, &saved_);
    changed_ = false;
}

}  // namespace app
