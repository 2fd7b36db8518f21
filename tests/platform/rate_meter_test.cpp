#include "platform/rate_meter.h"

#include <gtest/gtest.h>

namespace {

using Clock = platform::RateMeter::Clock;
using std::chrono::milliseconds;

TEST(RateMeter, AveragesOverItsWindowAndFallsToZeroWhenNothingComes) {
    platform::RateMeter meter(std::chrono::seconds(5));
    Clock::time_point t0 = Clock::now();
    EXPECT_EQ(meter.PerSecond(t0), 0);
    meter.Add(t0, 0);
    EXPECT_EQ(meter.PerSecond(t0 + milliseconds(100)), 0) << "one sample is no speed";
    for (int i = 1; i <= 20; ++i) meter.Add(t0 + milliseconds(500 * i), 1000.0 * i);  // 2000 per second
    EXPECT_NEAR(meter.PerSecond(t0 + milliseconds(10000)), 2000, 250);
    // A burst is smoothed over the window rather than shown as it is.
    meter.Add(t0 + milliseconds(10100), 20000 + 5000);
    EXPECT_LT(meter.PerSecond(t0 + milliseconds(10100)), 4000);
    EXPECT_EQ(meter.PerSecond(t0 + milliseconds(16000)), 0) << "nothing for longer than the window";
}

// A step every millisecond (a fast install's flood of reports): measured only from half a second
// on, then the true speed, while the samples kept stay few.
TEST(RateMeter, AFloodOfStepsIsMeasuredFromHalfASecondOn) {
    platform::RateMeter few(std::chrono::seconds(5));
    const Clock::time_point t0{std::chrono::hours(1)};
    for (int ms = 0; ms < 499; ++ms) few.Add(t0 + milliseconds(ms), 300.0 * ms);
    EXPECT_FALSE(few.Measured());
    EXPECT_EQ(few.PerSecond(t0 + milliseconds(498)), 0);
    for (int ms = 499; ms <= 20000; ++ms) few.Add(t0 + milliseconds(ms), 300.0 * ms);  // 300,000 a second
    EXPECT_TRUE(few.Measured());
    EXPECT_NEAR(few.PerSecond(t0 + milliseconds(20000)), 300000, 300000 * 0.03);
    EXPECT_LE(few.SampleCount(), 60u) << "steps close together fold into one sample";
}

}  // namespace
