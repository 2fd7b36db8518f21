#pragma once
#include "platform/debug_log.h"

namespace testsupport {

// Keeps the debug sink off stderr for the life of the object (tests that expect failures).
class QuietDebug {
public:
    QuietDebug() : toStderr_(platform::SetDebugToStderr(false)) {}
    ~QuietDebug() { platform::SetDebugToStderr(toStderr_); }
    QuietDebug(const QuietDebug&) = delete;
    QuietDebug& operator=(const QuietDebug&) = delete;

private:
    bool toStderr_;
};

}  // namespace testsupport
