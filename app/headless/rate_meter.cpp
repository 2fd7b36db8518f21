#include "app/headless/rate_meter.h"

namespace app {

void RateMeter::Add(Clock::time_point now, double count) {
    samples_.push_back({now, count});
    // Keep one sample from before the window: the window's start needs a count.
    while (samples_.size() > 2 && samples_[1].at <= now - window_) {
        samples_.pop_front();
    }
}

double RateMeter::PerSecond(Clock::time_point now) const {
    if (samples_.size() < 2 || samples_.back().at <= now - window_) return 0;
    const Sample& first = samples_.front();
    double seconds = std::chrono::duration<double>(now - first.at).count();
    if (seconds < 0.5) return 0;
    return (samples_.back().count - first.count) / seconds;
}

}  // namespace app
