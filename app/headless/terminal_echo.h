#pragma once
#include <termios.h>

namespace app {

// Keeps typed keys from being echoed on a terminal input while the status line is drawn (an
// echoed Enter would leave a stale copy of the line behind). Restore() puts the terminal back;
// call it before the process ends.
class TerminalEcho {
public:
    // Turns the echo off when `fd` is a terminal.
    explicit TerminalEcho(int fd);
    ~TerminalEcho() { Restore(); }
    TerminalEcho(const TerminalEcho&) = delete;
    TerminalEcho& operator=(const TerminalEcho&) = delete;
    void Restore();

private:
    int fd_;
    bool changed_ = false;
    termios saved_{};
};

}  // namespace app
