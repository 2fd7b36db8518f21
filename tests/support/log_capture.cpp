/*
 * Installs a debug hook that stores each log line under a mutex, because the hook may be called
 * from other threads. The part up to and including the first double tab is cut off; a line without
 * a double tab is kept whole. The destructor restores the previous hook and stderr setting. Count
 * matches whole lines exactly.
 */
#include "tests/support/log_capture.h"

namespace testsupport {

LogCapture::LogCapture() {
    toStderr_ = platform::SetDebugToStderr(false);
    previous_ = platform::SetDebugHook([this](std::string_view line) {
        std::size_t tabs = line.find("\t\t");
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(tabs == std::string_view::npos ? line : line.substr(tabs + 2));
    });
}

LogCapture::~LogCapture() {
    platform::SetDebugHook(previous_);
    platform::SetDebugToStderr(toStderr_);
}

std::vector<std::string> LogCapture::Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

int LogCapture::Count(std::string_view message) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& line : lines_) {
        n += line == message ? 1 : 0;
    }
    return n;
}

}  // namespace testsupport
