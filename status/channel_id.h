#pragma once
#include <mutex>
#include <string>

namespace workflow {

// The channel id the reports send: "0" until the channel file has been read. Report threads
// copy it while the install may replace it, so both go through one lock.
class ChannelId {
public:
    std::string Get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return id_;
    }
    void Set(std::string id) {
        std::lock_guard<std::mutex> lock(mutex_);
        id_ = std::move(id);
    }

private:
    mutable std::mutex mutex_;
    std::string id_ = "0";
};

}  // namespace workflow
