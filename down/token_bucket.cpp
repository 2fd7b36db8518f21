/*
 * Paces bytes against a rate shared by every caller under one mutex: SetRate starts the budget
 * empty at the current time, and each Take first refills it for the time since the last fill, then
 * subtracts and turns any shortfall into a wait.
 */
#include "down/token_bucket.h"

#include <algorithm>

namespace down {

TokenBucket::TokenBucket(Clock clock) : clock_(std::move(clock)), filled_(clock_()) {}

void TokenBucket::SetRate(std::int64_t bytesPerSecond) {
    std::lock_guard<std::mutex> hold(lock_);
    rate_ = std::max<std::int64_t>(bytesPerSecond, 0);
    // Zeroing the tokens drops any debt owed under the old rate as well.
    tokens_ = 0;
    filled_ = clock_();
}

std::int64_t TokenBucket::Rate() const {
    std::lock_guard<std::mutex> hold(lock_);
    return rate_;
}

void TokenBucket::Refill(std::chrono::steady_clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - filled_).count();
    if (seconds > 0) {
        const auto capacity = static_cast<double>(rate_);  // one second of the rate
        tokens_ = std::min(capacity, tokens_ + seconds * static_cast<double>(rate_));
        filled_ = now;
    }
}

std::chrono::nanoseconds TokenBucket::Take(std::int64_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    if (rate_ == 0 || bytes <= 0) {
        return std::chrono::nanoseconds(0);
    }
    Refill(clock_());
    tokens_ -= static_cast<double>(bytes);
    if (tokens_ >= 0) {
        return std::chrono::nanoseconds(0);
    }
    // At 1000 bytes/s, taking 1500 from an empty bucket leaves -1500, so the caller waits 1.5 s;
    // the next taker waits that debt out too.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(-tokens_ / static_cast<double>(rate_) * 1e9));
}

}  // namespace down
