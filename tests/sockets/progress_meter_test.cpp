#include "down/progress_meter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using down::MeterState;
using down::ProgressBlock;

struct TimeCase {
    std::int64_t total, downloaded;
    double speed;
    int hours, minutes, seconds;
};

TEST(ProgressMeter, RemainingTimeFromSpeed) {
    const TimeCase cases[] = {
        {10000000, 4000000, 2.0, 0, 50, 0},
        {10000000, 4000000, 0.0, 0, 0, 0},
        {10000000, 4000000, 0.0000005, 0, 0, 0},
        {10000000, 4000000, -0.0000005, 0, 0, 0},
        {100000000, 0, 10.0, 2, 46, 40},  // 10,000 s
        {1000, 1000, 5.0, 0, 0, 0},
        {1000, 0, 0.001, 0, 16, 40},  // 1,000 s
    };
    for (const auto& c : cases) {
        ProgressInfo info{};
        info.hours = info.minutes = info.seconds = 77;
        down::SetTimeLeft(&info, c.total - c.downloaded, c.speed);
        EXPECT_EQ(info.hours, c.hours) << c.total << " " << c.downloaded << " " << c.speed;
        EXPECT_EQ(info.minutes, c.minutes) << c.speed;
        EXPECT_EQ(info.seconds, c.seconds) << c.speed;
    }
}

TEST(ProgressMeter, SampleEveryFullSecondOnly) {
    ProgressBlock block;
    block.total = 10000000;
    block.downloaded = 4000000;
    ProgressInfo info{};
    MeterState state{};
    state.lastTick = 5000;
    state.downloadedAtLastTick = 2000000;
    state.lastReported = 4000000;

    EXPECT_FALSE(down::MeterPeriod(&block, &info, &state, 6000)) << "one second is not more than one";
    ASSERT_TRUE(down::MeterPeriod(&block, &info, &state, 6001));
    EXPECT_NEAR(info.speed, 2000000.0 / 1001, 1e-9);
    EXPECT_EQ(info.percent, 40);
    EXPECT_EQ(state.lastTick, 6001u);

    // No new bytes in the next second: speed 0 and no time left shown.
    ASSERT_TRUE(down::MeterPeriod(&block, &info, &state, 7500));
    EXPECT_EQ(info.speed, 0.0);
    EXPECT_EQ(info.hours + info.minutes + info.seconds, 0);
    // Nothing new and no sample: nothing to say.
    EXPECT_FALSE(down::MeterPeriod(&block, &info, &state, 7600));
    down::CountBytes(1000000, &block);
    ASSERT_TRUE(down::MeterPeriod(&block, &info, &state, 7700));
    EXPECT_EQ(info.downloaded, 5000000);
    EXPECT_EQ(info.percent, 50);
}

TEST(ProgressMeter, TickWrapStillSamples) {
    ProgressBlock block;
    block.total = 100;
    block.downloaded = 60;
    ProgressInfo info{};
    MeterState state{};
    state.lastTick = 0xffffff00u;
    state.downloadedAtLastTick = 10;
    ASSERT_TRUE(down::MeterPeriod(&block, &info, &state, 0x00000400u));
    EXPECT_NEAR(info.speed, 50.0 / 0x500, 1e-12);
}

TEST(ProgressMeter, ByteCallbackCountsFromManyThreads) {
    ProgressBlock block;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&block] {
            for (int i = 0; i < 10000; ++i) down::CountBytes(256, &block);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(block.downloaded, 4 * 10000 * 256);
}

struct Received {
    std::uint32_t message;
    std::intptr_t lParam;
    ProgressInfo info;
};

TEST(ProgressTimer, SendsChangesWhileRunningAndPostsAnOwnedCopyAtTheEnd) {
    std::vector<Received> got;
    platform::LoopTarget window([&got](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
        auto* info = reinterpret_cast<ProgressInfo*>(wParam);
        got.push_back({message, lParam, *info});
        if (lParam == 0) std::free(info);
        return std::intptr_t{0};
    });
    ProgressBlock block;
    block.busy = 1;
    block.total = 1000;
    block.taskId = 42;
    {
        down::ProgressTimer timer(&block, &window, 20);
        ASSERT_TRUE(timer.Started());
        std::thread feeder([&block] {
            for (int i = 0; i < 5; ++i) {
                down::CountBytes(100, &block);
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
            }
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        window.RunUntil([&] {
            return std::chrono::steady_clock::now() > until || (!got.empty() && got.back().info.downloaded == 500);
        });
        feeder.join();
        timer.PostFinal(true);
        window.RunUntil([&] { return std::chrono::steady_clock::now() > until || got.back().lParam == 0; });
    }
    ASSERT_GE(got.size(), 2u);
    for (std::size_t i = 0; i + 1 < got.size(); ++i) {
        EXPECT_EQ(got[i].message, WM_DOWN_PROGRESS);
        EXPECT_EQ(got[i].lParam, 999);
        EXPECT_EQ(got[i].info.running, 1);
        EXPECT_EQ(got[i].info.taskId, 42);
        EXPECT_EQ(got[i].info.percent, got[i].info.downloaded / 10);
    }
    const Received& last = got.back();
    EXPECT_EQ(last.lParam, 0);
    EXPECT_EQ(last.info.running, 0);
    EXPECT_EQ(last.info.percent, 100);
    EXPECT_EQ(last.info.downloaded, 1000);
    EXPECT_EQ(last.info.speed, 0.0);
}

TEST(ProgressTimer, FinalReportOfAnUnfinishedFileShowsWhatIsThere) {
    ProgressInfo last{};
    std::intptr_t lParam = -1;
    platform::LoopTarget window([&](std::uint32_t, std::uintptr_t wParam, std::intptr_t l) {
        last = *reinterpret_cast<ProgressInfo*>(wParam);
        lParam = l;
        if (l == 0) std::free(reinterpret_cast<void*>(wParam));
        return std::intptr_t{0};
    });
    ProgressBlock block;
    block.total = 1000;
    block.downloaded = 250;
    down::ProgressTimer timer(&block, &window, 10000);
    timer.PostFinal(false);
    window.Pump(1000);
    EXPECT_EQ(lParam, 0);
    EXPECT_EQ(last.percent, 25);
    EXPECT_EQ(last.downloaded, 250);
}

struct TakeOverCase {
    const char* name;
    std::int64_t slowLeft;
    double slowSpeed;
    int expected;
};

TEST(TakeOver, SlowPartWithEnoughLeftIsChosen) {
    const TakeOverCase cases[] = {
        {"50,000 left at 50", 50000, 50.0, 1},           {"10,000 left at 50", 10000, 50.0, -1},
        {"exactly 20,480 left", 20480, 50.0, -1},        {"20,481 left", 20481, 50.0, 1},
        {"60 is the threshold itself", 50000, 60.0, -1}, {"faster than the threshold", 50000, 80.0, -1},
    };
    for (const auto& c : cases) {
        down::DownPart finished, slow;
        finished.length = 1000000;
        finished.done = 1000000;
        finished.doneAtThreadStart = 0;
        finished.threadStartTick = 1000;  // 100 bytes per ms over 10,000 ms
        slow.length = 400000;
        slow.done = slow.length - c.slowLeft;
        slow.speed = c.slowSpeed;
        down::DownPart* parts[] = {&finished, &slow};
        EXPECT_EQ(down::ChooseTakeOver(finished, parts, 2, 11000), c.expected) << c.name;
        EXPECT_DOUBLE_EQ(finished.speed, 100.0) << c.name;
    }
}

TEST(TakeOver, OnePartHasNoOneToTakeOver) {
    down::DownPart only;
    only.length = only.done = 10;
    down::DownPart* parts[] = {&only};
    EXPECT_EQ(down::ChooseTakeOver(only, parts, 1, 5), -1);
}

TEST(TakeOver, PicksAmongEveryCandidate) {
    down::DownPart finished, a, b, fast;
    finished.length = finished.done = 100000;
    finished.threadStartTick = 0;
    for (auto* p : {&a, &b, &fast}) p->length = 100000;
    a.speed = 1;
    b.speed = 2;
    fast.speed = 1000;
    down::DownPart* parts[] = {&finished, &a, &b, &fast};
    std::vector<int> seen(4, 0);
    for (int i = 0; i < 200; ++i) {
        const int pick = down::ChooseTakeOver(finished, parts, 4, 1000);
        ASSERT_TRUE(pick == 1 || pick == 2) << pick;
        ++seen[pick];
    }
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}

}  // namespace
