/*
 * Tests two message targets that run a handler given a message and two parameters. LoopTarget runs
 * its handler on the thread that pumps RunUntil: a worker's Send blocks until the owner has run
 * the handler, and Post queues in order. CallbackTarget calls a plain function with a context
 * pointer, directly for Send and on a separate dispatcher thread for Post. Destroying a
 * CallbackTarget delivers the queued posts first.
 */
#include "platform/message_target.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::CallbackTarget;
using platform::LoopTarget;

TEST(LoopTarget, SendFromWorkerRunsOnOwnerAndWaitsForTheResult) {
    std::thread::id owner = std::this_thread::get_id();
    std::vector<std::intptr_t> seen;
    LoopTarget target([&](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
        EXPECT_EQ(std::this_thread::get_id(), owner);
        seen.push_back(l);
        return static_cast<std::intptr_t>(msg + w);
    });
    std::atomic<bool> finished{false};
    std::intptr_t result = 0;
    std::thread worker([&] {
        target.Post(1, 0, 1);
        result = target.Send(0x52C, 5, 2);
        finished = true;
    });
    // The owner pumps until the worker sets finished. Because the worker posts before it sends,
    // the handler sees lParam 1 and then 2, and result is 0x52C + 5.
    target.RunUntil([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(result, 0x52C + 5);
    EXPECT_EQ(seen, (std::vector<std::intptr_t>{1, 2}));  // posting order kept
    // On the owner thread Send calls the handler at once: 7 + 1 = 8.
    EXPECT_EQ(target.Send(7, 1, 3), 8);                   // owner thread: direct call
}

TEST(LoopTarget, CloseReleasesAWaitingSenderAndRefusesPosts) {
    LoopTarget target([](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 42; });
    std::intptr_t result = -1;
    std::thread worker([&] { result = target.Send(1, 0, 0); });
    // Nobody pumps this loop, so the sleep gives the worker time to block in Send. Close then
    // releases it with 0, not the handler's 42.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    target.Close();
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(target.Post(1, 0, 0));
    EXPECT_EQ(platform::SendTo(nullptr, 1, 0, 0), 0);
    EXPECT_FALSE(platform::PostTo(nullptr, 1, 0, 0));
}

namespace {
struct Seen {
    std::vector<std::intptr_t> lParams;
    std::thread::id postThread;
};
std::intptr_t Record(void* context, std::uint32_t, std::uintptr_t, std::intptr_t lParam) {
    auto* seen = static_cast<Seen*>(context);
    seen->lParams.push_back(lParam);
    // Only the posts carry lParam 100 or more, so this records the thread that posts arrive on.
    if (lParam >= 100) seen->postThread = std::this_thread::get_id();
    return lParam * 2;
}
}  // namespace

TEST(CallbackTarget, SendIsSynchronousAndPostsArriveInOrderOnTheDispatcher) {
    Seen seen;
    {
        CallbackTarget target(Record, &seen);
        // Send runs Record on the spot and returns 21 * 2.
        EXPECT_EQ(target.Send(0x52C, 0, 21), 42);
        for (int i = 100; i < 110; ++i) target.Post(0x52C, 0, i);
    }  // destruction delivers what is queued
    ASSERT_EQ(seen.lParams.size(), 11u);
    EXPECT_EQ(seen.lParams[0], 21);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(seen.lParams[1 + i], 100 + i);
    EXPECT_NE(seen.postThread, std::this_thread::get_id());
}
