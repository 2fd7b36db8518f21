#pragma once
#include <condition_variable>
#include <mutex>

namespace down {

// An event that stays signalled once set: every waiter, present or later, goes through.
class ManualEvent {
public:
    void Set();
    void Wait();
    bool IsSet();

private:
    std::mutex mutex_;
    std::condition_variable signalled_;
    bool set_ = false;
};

}  // namespace down
