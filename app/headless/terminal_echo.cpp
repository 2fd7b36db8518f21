#include "app/headless/terminal_echo.h"

#include <unistd.h>

namespace app {

TerminalEcho::TerminalEcho(int fd) : fd_(fd) {
    if (::isatty(fd) == 0 || ::tcgetattr(fd, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    changed_ = ::tcsetattr(fd, TCSANOW, &quiet) == 0;
}

void TerminalEcho::Restore() {
    if (changed_) ::tcsetattr(fd_, TCSANOW, &saved_);
    changed_ = false;
}

}  // namespace app
