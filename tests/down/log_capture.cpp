/*
 * LogCapture installs a debug hook for its lifetime that stores each engine log line, cut after
 * its first double tab, under a mutex, so lines written from any thread can be counted or copied;
 * the destructor removes the hook.
 */
#include "tests/down/log_capture.h"

#include "platform/debug_log.h"

namespace downtest {

LogCapture::LogCapture() {
    platform::SetDebugHook([this](std::string_view line) {
        std::size_t tabs = line.find("\t\t");
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(tabs == std::string_view::npos ? line : line.substr(tabs + 2));
    });
}

LogCapture::~LogCapture() {
    platform::SetDebugHook({});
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

}  // namespace downtest
