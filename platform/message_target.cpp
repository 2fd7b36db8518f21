/*
 * Delivers window-style messages to two kinds of receiver. LoopTarget keeps a queue that its owner
 * thread drains in Pump. A Send from another thread queues a shared Item, then waits on the same
 * condition variable that announces arrivals until the item is done or the target closes.
 * CallbackTarget runs sent messages on the caller's thread and posted ones on a dispatcher thread
 * it owns. A second mutex lets only one callback run at a time.
 */
#include "platform/message_target.h"

#include <chrono>

namespace platform {

std::intptr_t SendTo(WindowHandle target, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    return target != nullptr ? target->Send(message, wParam, lParam) : 0;
}

bool PostTo(WindowHandle target, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    return target != nullptr && target->Post(message, wParam, lParam);
}

struct LoopTarget::Item {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    bool sent;  // a sender waits for `result`
    bool done = false;
    std::intptr_t result = 0;
};

LoopTarget::LoopTarget(MessageHandler handler) : handler_(std::move(handler)), owner_(std::this_thread::get_id()) {}

LoopTarget::~LoopTarget() {
    Close();
}

std::intptr_t LoopTarget::Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (std::this_thread::get_id() == owner_) {
        return handler_(message, wParam, lParam);
    }
    // The Item is shared so the sender can still read its result after Pump or Close has taken it
    // off the queue.
    auto item = std::make_shared<Item>(Item{message, wParam, lParam, true});
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) {
        return 0;
    }
    queue_.push_back(item);
    // notify_all is needed because waiting senders and the pumping thread sleep on the same
    // condition variable.
    arrived_.notify_all();
    // If Close comes before the owner has stored the result, the wait ends with result still 0.
    arrived_.wait(lock, [&] { return item->done || closed_; });
    return item->result;
}

bool LoopTarget::Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        return false;
    }
    queue_.push_back(std::make_shared<Item>(Item{message, wParam, lParam, false}));
    arrived_.notify_all();
    return true;
}

int LoopTarget::Pump(int waitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !queue_.empty() || closed_; });
    int handled = 0;
    while (!queue_.empty() && !closed_) {
        std::shared_ptr<Item> item = queue_.front();
        queue_.pop_front();
        // The lock is released while the handler runs. Other threads can then post and send, and
        // the handler can post to this target or send to it directly. Messages that arrive
        // meanwhile are handled in this same call.
        lock.unlock();
        std::intptr_t result = handler_(item->message, item->wParam, item->lParam);
        lock.lock();
        item->result = result;
        item->done = true;
        if (item->sent) {
            arrived_.notify_all();
        }
        ++handled;
    }
    return handled;
}

void LoopTarget::RunUntil(const std::function<bool()>& done) {
    while (!done()) {
        Pump(10);
    }
}

void LoopTarget::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    queue_.clear();
    arrived_.notify_all();
}

CallbackTarget::CallbackTarget(Callback callback, void* context)
    : callback_(callback), context_(context), dispatcher_([this] { Dispatch(); }) {}

CallbackTarget::~CallbackTarget() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        arrived_.notify_all();
    }
    dispatcher_.join();
}

std::intptr_t CallbackTarget::Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    // Both sent and posted messages take callMutex_, and that mutex is not recursive. So a
    // callback must not Send to this same target.
    std::lock_guard<std::mutex> call(callMutex_);
    return callback_(context_, message, wParam, lParam);
}

bool CallbackTarget::Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
        return false;
    }
    queue_.push_back({message, wParam, lParam});
    arrived_.notify_all();
    return true;
}

void CallbackTarget::Dispatch() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        arrived_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        // Dispatch returns only once the queue is empty, so every post accepted before the
        // destructor ran is still delivered.
        if (queue_.empty()) {
            return;
        }
        Posted p = queue_.front();
        queue_.pop_front();
        lock.unlock();
        {
            std::lock_guard<std::mutex> call(callMutex_);
            callback_(context_, p.message, p.wParam, p.lParam);
        }
        lock.lock();
    }
}

}  // namespace platform
