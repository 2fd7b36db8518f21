/*
 * Wait blocks until Set flips set_ under the mutex; the flag never resets, so later waiters return
 * at once.
 */
#include "down/manual_event.h"

namespace down {

void ManualEvent::Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    signalled_.notify_all();
}

void ManualEvent::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    signalled_.wait(lock, [this] { return set_; });
}

bool ManualEvent::IsSet() {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

}  // namespace down
