#pragma once
#include <filesystem>
#include <mutex>

#include <httplib.h>

namespace publisher {

// Appends every analytics request to one file, one record each (see event_record.h).
class EventLog {
public:
    explicit EventLog(std::filesystem::path file) : file_(std::move(file)) {}
    bool enabled() const { return !file_.empty(); }
    // False when the record could not be written whole.
    bool Append(const httplib::Request& request);

private:
    std::filesystem::path file_;
    std::mutex mutex_;
};

}  // namespace publisher
