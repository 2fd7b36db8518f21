/*
 * Holds one TokenBucket for the whole process. It is built on first use with the configured max
 * rate. SetMaxRate and MaxRate forward to it, and AwaitRateBudget turns the wait the bucket hands
 * back for the received bytes into short sleeps.
 */
#include "down/rate_cap.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "down/token_bucket.h"
#include "platform/settings.h"

namespace down {
namespace {

// How often a throttled transfer looks at its stop flags.
constexpr std::chrono::milliseconds kStopLook(20);

struct SettingBucket {
    SettingBucket() { bucket.SetRate(platform::CurrentSettings().maxRate); }
    TokenBucket bucket;
};

TokenBucket& ProcessBucket() {
    // As a function-local static, it is initialised once, on first use, in a thread-safe way; the
    // setting is read only then.
    static SettingBucket holder;
    return holder.bucket;
}

}  // namespace

void SetMaxRate(std::int64_t bytesPerSecond) {
    ProcessBucket().SetRate(bytesPerSecond);
}

std::int64_t MaxRate() {
    return ProcessBucket().Rate();
}

bool AwaitRateBudget(std::int64_t bytes, const std::function<bool()>& stopped) {
    using Clock = std::chrono::steady_clock;
    // The value Take returns is used as the time to wait from now.
    const auto until = Clock::now() + ProcessBucket().Take(bytes);
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        if (stopped()) return false;
        // Each sleep lasts at most 20 ms, so a stop is seen within that time.
        std::this_thread::sleep_for(std::min<Clock::duration>(kStopLook, until - now));
    }
    return true;
}

}  // namespace down
