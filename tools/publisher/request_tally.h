#pragma once
#include <map>
#include <mutex>
#include <string>

namespace publisher {

// GET requests seen per path, and the Range header of the latest one ("" when it had none).
class RequestTally {
public:
    struct Seen {
        int count = 0;
        std::string lastRange;
        int parts = 0;  // small reads of a part ("X-Morvane-Fetch: part"), not in `count`
    };
    void Note(const std::string& path, const std::string& range, bool part = false);
    Seen Get(const std::string& path) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Seen> seen_;
};

}  // namespace publisher
