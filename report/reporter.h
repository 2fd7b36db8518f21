#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace report {

// The end of one report as a waiter sees it.
class ReportDone {
public:
    // True once the report has been sent (or dropped); false when `limit` passed first.
    bool Wait(std::chrono::milliseconds limit);
    void Finish();

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool finished_ = false;
};

// Sends report bodies: one dispatcher thread owns the queue and starts one sender per report, so
// no report waits for the one before it; at most kMaxSending go out at once. Every sender is
// joined by the dispatcher, the dispatcher by the destructor.
class Reporter {
public:
    static constexpr int kMaxSending = 8;
    // `post` sends one body and ends when its stop flag is raised (tests give their own).
    using PostFn = void (*)(const std::string& body, const std::int32_t* stopFlag);

    explicit Reporter(PostFn post);
    ~Reporter();  // stops what is still going out and joins every thread
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    std::shared_ptr<ReportDone> Queue(std::string body);
    // The reports queued or going out now end at once (the process is about to end); later
    // reports are sent as usual.
    void StopAll();
    // Waits until nothing is queued or going out, or `limit` has passed; true when idle.
    bool WaitIdle(std::chrono::milliseconds limit);

private:
    struct Item {
        std::string body;
        std::shared_ptr<ReportDone> done;
    };
    struct Sender {
        std::thread thread;
        std::int32_t stopFlag = 0;
        bool finished = false;
    };
    void Run();
    void ReapLocked(std::unique_lock<std::mutex>& lock);

    PostFn post_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> queue_;
    std::list<Sender> senders_;  // stable addresses: each sender reads its own stop flag
    int sending_ = 0;
    bool stopping_ = false;
    std::thread dispatcher_;
};

}  // namespace report
