#pragma once
#include <chrono>
#include <cstddef>
#include <deque>

namespace platform {

// Bytes per second over the last few seconds, from a running count of bytes. A plain value:
// it reads no clock, the caller gives every time.
class RateMeter {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateMeter(Clock::duration window = std::chrono::seconds(5)) : window_(window) {}

    // The count (bytes so far) at `now`.
    void Add(Clock::time_point now, double count);
    // True once two samples lie at least half a second apart: before that there is no speed.
    bool Measured() const;
    // 0 until Measured(); a count that stopped growing decays to 0 once its last sample leaves
    // the window.
    double PerSecond(Clock::time_point now) const;
    void Reset() { samples_.clear(); }
    // Samples kept: a few dozen whatever the number of steps.
    std::size_t SampleCount() const { return samples_.size(); }

private:
    struct Sample {
        Clock::time_point at;
        double count;
    };
    Clock::duration window_;
    std::deque<Sample> samples_;
};

}  // namespace platform
