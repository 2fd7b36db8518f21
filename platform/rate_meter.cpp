#include "platform/rate_meter.h"

namespace platform {
namespace {

constexpr auto kShortestSpan = std::chrono::milliseconds(500);

}  // namespace

void RateMeter::Add(Clock::time_point now, double count) {
    // Samples closer than a fiftieth of the window fold into one, so that a flood of small
    // steps keeps a few dozen samples and not thousands.
    const std::size_t n = samples_.size();
    if (n >= 2 && now - samples_[n - 2].at < window_ / 50) {
        samples_.back() = {now, count};
    } else {
        samples_.push_back({now, count});
    }
    // Keep one sample from before the window: the window's start needs a count.
    while (samples_.size() > 2 && samples_[1].at <= now - window_) {
        samples_.pop_front();
    }
}

bool RateMeter::Measured() const {
    return samples_.size() >= 2 && samples_.back().at - samples_.front().at >= kShortestSpan;
}

double RateMeter::PerSecond(Clock::time_point now) const {
    if (samples_.size() < 2 || samples_.back().at <= now - window_) return 0;
    const Sample& first = samples_.front();
    double seconds = std::chrono::duration<double>(now - first.at).count();
    if (seconds < 0.5) return 0;
    return (samples_.back().count - first.count) / seconds;
}

}  // namespace platform
