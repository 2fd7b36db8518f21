/*
 * Reports go out on a dispatcher thread that the constructor starts. Queue adds the body and its
 * ReportDone to a deque under the shared mutex and wakes the dispatcher. Run starts one thread per
 * item, tracked in a Sender, while fewer than kMaxSending are out, and joins the senders that have
 * marked themselves finished. StopAll empties the queue and raises every stop flag. The destructor
 * sets stopping_ first, so the dispatcher returns after its last join.
 */
#include "report/reporter.h"

#include "down/stop_flag.h"

namespace report {

bool ReportDone::Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, limit, [&] { return finished_; });
}

void ReportDone::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    ended_.notify_all();
}

// dispatcher_ is declared last, so every other member is built before Run starts on the new
// thread.
Reporter::Reporter(PostFn post) : post_(post), dispatcher_([this] { Run(); }) {}

Reporter::~Reporter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    // stopping_ is already set, so later Queue calls finish at once. Raising the flags ends the
    // running posts so the dispatcher can join them and return.
    StopAll();
    dispatcher_.join();
}

std::shared_ptr<ReportDone> Reporter::Queue(std::string body) {
    auto done = std::make_shared<ReportDone>();
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
        done->Finish();
        return done;
    }
    queue_.push_back({std::move(body), done});
    changed_.notify_all();
    return done;
}

void Reporter::StopAll() {
    std::deque<Item> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(queue_);
        for (Sender& s : senders_) down::WriteFlag(&s.stopFlag, 1);
        changed_.notify_all();
    }
    // The dropped waiters are finished outside the reporter's lock, because each ReportDone has
    // its own mutex.
    for (Item& item : dropped) item.done->Finish();
}

bool Reporter::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return queue_.empty() && sending_ == 0; });
}

void Reporter::ReapLocked(std::unique_lock<std::mutex>& lock) {
    for (auto it = senders_.begin(); it != senders_.end();) {
        if (!it->finished) {
            ++it;
            continue;
        }
        std::thread ended = std::move(it->thread);
        // Only the dispatcher adds or removes senders, so `it` stays valid while the lock is
        // released for the join.
        it = senders_.erase(it);
        lock.unlock();
        ended.join();  // it has marked itself finished: the join is immediate
        lock.lock();
    }
}

void Reporter::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] {
            bool reap = false;
            for (const Sender& s : senders_) reap = reap || s.finished;
            return reap || (stopping_ && senders_.empty()) || (!stopping_ && !queue_.empty() && sending_ < kMaxSending);
        });
        ReapLocked(lock);
        if (stopping_ && senders_.empty()) return;
        while (!stopping_ && !queue_.empty() && sending_ < kMaxSending) {
            Item item = std::move(queue_.front());
            queue_.pop_front();
            // The ReportDone is kept aside because the item moves into the thread's lambda. If the
            // thread cannot start, the waiter is still finished.
            std::shared_ptr<ReportDone> done = item.done;
            Sender& sender = senders_.emplace_back();
            ++sending_;
            try {
                sender.thread = std::thread([this, &sender, item = std::move(item)] {
                    post_(item.body, &sender.stopFlag);
                    item.done->Finish();
                    std::lock_guard<std::mutex> guard(mutex_);
                    sender.finished = true;
                    --sending_;
                    changed_.notify_all();
                });
            } catch (const std::system_error&) {
                // No thread to be had: the report is dropped like a failed one.
                senders_.pop_back();
                --sending_;
                done->Finish();
            }
        }
    }
}

}  // namespace report
