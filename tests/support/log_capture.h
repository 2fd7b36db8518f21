#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/debug_log.h"

namespace testsupport {

// Collects the debug sink's lines (without their time prefix) for the life of the object and
// keeps the stderr copy quiet meanwhile; the previous hook comes back at the end.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines();
    int Count(std::string_view message);
    bool Has(std::string_view message) { return Count(message) > 0; }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    platform::DebugHook previous_;
    bool toStderr_ = false;
};

}  // namespace testsupport
