// The byte budget behind the download cap: on a clock the test moves, then the process's cap on
// the real one.
#include "down/token_bucket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "down/rate_cap.h"

namespace {

using namespace std::chrono;

class FakeClock {
public:
    steady_clock::time_point now{seconds(1000)};
    down::TokenBucket::Clock Get() {
        return [this] { return now; };
    }
};

// One taker that uses every byte as soon as the bucket allows, `chunk` bytes at a time, for
// `span` of fake time. Returns the (time, bytes) of every take once its wait was over.
std::deque<std::pair<steady_clock::time_point, std::int64_t>> Drain(FakeClock& clock, down::TokenBucket& bucket,
                                                                    std::int64_t chunk, nanoseconds span) {
    std::deque<std::pair<steady_clock::time_point, std::int64_t>> used;
    const auto end = clock.now + span;
    while (clock.now < end) {
        clock.now += bucket.Take(chunk);
        used.emplace_back(clock.now, chunk);
    }
    return used;
}

// The most bytes used in any window of `width` of fake time.
std::int64_t MostIn(const std::deque<std::pair<steady_clock::time_point, std::int64_t>>& used, nanoseconds width) {
    std::int64_t most = 0, sum = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < used.size(); ++i) {
        sum += used[i].second;
        while (used[i].first - used[first].first >= width) sum -= used[first++].second;
        most = std::max(most, sum);
    }
    return most;
}

TEST(TokenBucket, HoldsTheRateOverTimeWithAtMostOneSecondOfBurst) {
    struct Case {
        std::int64_t rate;
        std::int64_t chunk;
    };
    for (Case c : {Case{1000, 256}, Case{64 * 1024, 16 * 1024}, Case{2 << 20, 204800}, Case{2 << 20, 256 * 1024},
                   Case{1 << 30, 256 * 1024}, Case{10000, 50000} /* a chunk larger than a second of the rate */}) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " chunk " << c.chunk);
        FakeClock clock;
        down::TokenBucket steady(clock.Get());
        steady.SetRate(c.rate);
        // Ten seconds of fake time from a new cap: the average is the rate within a chunk or two.
        const auto used = Drain(clock, steady, c.chunk, seconds(10));
        std::int64_t total = 0;
        for (const auto& u : used) total += u.second;
        EXPECT_LE(total, 10 * c.rate + 2 * c.chunk);
        EXPECT_GE(total, 10 * c.rate - 2 * c.chunk);
        // Idle long enough to fill, then drained again: any second holds at most two seconds'
        // worth (the full bucket and the refill) plus the chunk that went into debt.
        clock.now += seconds(30);
        const auto burst = Drain(clock, steady, c.chunk, seconds(5));
        EXPECT_LE(MostIn(burst, seconds(1)), 2 * c.rate + c.chunk);
        // Past the first second the rate holds again.
        std::int64_t afterFirst = 0;
        for (const auto& u : burst) {
            if (u.first >= burst.front().first + seconds(2)) afterFirst += u.second;
        }
        const double rest = duration<double>(burst.back().first - (burst.front().first + seconds(2))).count();
        EXPECT_LE(static_cast<double>(afterFirst),
                  rest * static_cast<double>(c.rate) + 2.0 * static_cast<double>(c.chunk));
    }
}

TEST(TokenBucket, IdleTimeFillsAtMostOneSecondOfTheRate) {
    FakeClock clock;
    down::TokenBucket bucket(clock.Get());
    bucket.SetRate(1000);
    clock.now += hours(1);
    EXPECT_EQ(bucket.Take(1000), nanoseconds(0)) << "one second of the rate is kept";
    EXPECT_EQ(bucket.Take(500), milliseconds(500)) << "and not a byte more";
}

TEST(TokenBucket, TakersShareTheBudgetThroughDebt) {
    FakeClock clock;
    down::TokenBucket bucket(clock.Get());
    bucket.SetRate(1000);
    // Two takers at the same moment: the second waits for the first one's bytes as well.
    EXPECT_EQ(bucket.Take(500), milliseconds(500));
    EXPECT_EQ(bucket.Take(500), milliseconds(1000));
    clock.now += milliseconds(1000);
    EXPECT_EQ(bucket.Take(250), milliseconds(250));
}

TEST(TokenBucket, NoCapNeverWaitsAndANewRateStartsEmpty) {
    FakeClock clock;
    down::TokenBucket bucket(clock.Get());
    EXPECT_EQ(bucket.Rate(), 0);
    EXPECT_EQ(bucket.Take(std::int64_t{1} << 40), nanoseconds(0));
    bucket.SetRate(1000);
    EXPECT_EQ(bucket.Take(1000), seconds(1));
    bucket.SetRate(-5);
    EXPECT_EQ(bucket.Rate(), 0);
    EXPECT_EQ(bucket.Take(1000000), nanoseconds(0));
    bucket.SetRate(2000);  // the debt of the old rate is forgotten with it
    EXPECT_EQ(bucket.Take(1000), milliseconds(500));
}

}  // namespace

namespace {

double SecondsSince(steady_clock::time_point start) {
    return duration<double>(steady_clock::now() - start).count();
}

// The process's cap on the real clock: threads waiting on it together get its rate together, and
// a stop ends a long wait at once.
TEST(ProcessRateCap, ThreadsShareItAndAStopEndsAWait) {
    down::SetMaxRate(4 << 20);
    EXPECT_EQ(down::MaxRate(), 4 << 20);
    const auto start = steady_clock::now();
    std::vector<std::thread> takers;
    for (int i = 0; i < 4; ++i) {
        takers.emplace_back([] {
            for (int n = 0; n < 4; ++n) EXPECT_TRUE(down::AwaitRateBudget(256 * 1024, [] { return false; }));
        });
    }
    for (std::thread& t : takers) t.join();
    const double shared = SecondsSince(start);
    EXPECT_GE(shared, 0.95) << "4 MiB at 4 MiB/s from an empty budget";
    EXPECT_LE(shared, 1.6);

    // Ten seconds of debt, stopped after 100 ms.
    std::atomic<bool> stop{false};
    const auto waiting = steady_clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(100));
        stop = true;
    });
    EXPECT_FALSE(down::AwaitRateBudget(40 << 20, [&] { return stop.load(); }));
    stopper.join();
    EXPECT_LT(SecondsSince(waiting), 0.5);

    down::SetMaxRate(0);
    EXPECT_TRUE(down::AwaitRateBudget(std::int64_t{1} << 40, [] { return true; })) << "no cap, no wait";
}

}  // namespace
