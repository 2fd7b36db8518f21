#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace downtest {

// Collects the engine's log lines (without their time prefix) for the life of the object.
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
};

}  // namespace downtest
