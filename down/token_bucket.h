#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace down {

// A byte budget refilled at a fixed rate and holding at most one second of it, so that no
// burst above the rate lasts longer than a second. Callers take what they received and wait
// the time they are told; a take larger than what is left goes into debt that later takers
// wait out too, so threads sharing a bucket share its rate.
class TokenBucket {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit TokenBucket(Clock clock = &std::chrono::steady_clock::now);

    // Bytes per second; 0 takes the cap away. The bucket starts empty: a new rate gives no burst.
    void SetRate(std::int64_t bytesPerSecond);
    std::int64_t Rate() const;

    // Takes `bytes` from the budget; returns how long the caller waits before it may use them
    // (zero while uncapped or within the budget).
    std::chrono::nanoseconds Take(std::int64_t bytes);

private:
    void Refill(std::chrono::steady_clock::time_point now);

    Clock clock_;
    mutable std::mutex lock_;
    std::int64_t rate_ = 0;
    double tokens_ = 0;  // bytes that may be taken now; negative while in debt
    std::chrono::steady_clock::time_point filled_;
};

}  // namespace down
