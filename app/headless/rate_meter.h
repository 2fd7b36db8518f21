#pragma once
#include <chrono>
#include <deque>

namespace app {

// Bytes per second over the last few seconds, from a running count of bytes.
class RateMeter {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateMeter(Clock::duration window = std::chrono::seconds(5)) : window_(window) {}

    // The count (bytes so far) at `now`.
    void Add(Clock::time_point now, double count);
    // 0 until two samples lie at least half a second apart; a count that stopped growing
    // decays to 0 once its last sample leaves the window.
    double PerSecond(Clock::time_point now) const;
    void Reset() { samples_.clear(); }

private:
    struct Sample {
        Clock::time_point at;
        double count;
    };
    Clock::duration window_;
    std::deque<Sample> samples_;
};

}  // namespace app
