#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/debug_log.h"

// Collects the messages of the debug sink (without their time prefix) while it lives.
class LogCapture {
public:
    LogCapture() {
        platform::SetDebugToStderr(false);
        previous_ = platform::SetDebugHook([this](std::string_view line) {
            std::size_t tabs = line.find("\t\t");
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(tabs == std::string_view::npos ? line : line.substr(tabs + 2));
        });
    }
    ~LogCapture() {
        platform::SetDebugHook(previous_);
        platform::SetDebugToStderr(true);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::string Joined() {
        std::string all;
        for (const std::string& line : Lines()) all += line;
        return all;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    platform::DebugHook previous_;
};
