#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// Window messages are numbered from here, as on the system the protocol was designed on.
constexpr std::uint32_t kWmUser = 0x400;

// The receiver of window messages: what a window handle names. Send runs the handler on the
// target's own thread and waits for its result (a direct call when already on that thread);
// Post queues the message and returns at once.
class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    virtual std::intptr_t Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    virtual bool Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

// Opaque to the engine's C callers; null means "no window".
using WindowHandle = MessageTarget*;

// Null-safe forms: a null handle swallows the message (Send gives 0, Post false).
std::intptr_t SendTo(WindowHandle target, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
bool PostTo(WindowHandle target, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

using MessageHandler = std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)>;

// A message queue served by its owner thread (the one that constructed it), which pumps it.
// This is the headless window: the terminal runner and the tests use it.
class LoopTarget final : public MessageTarget {
public:
    explicit LoopTarget(MessageHandler handler);
    ~LoopTarget() override;
    LoopTarget(const LoopTarget&) = delete;
    LoopTarget& operator=(const LoopTarget&) = delete;

    std::intptr_t Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    bool Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

    // Owner thread only: waits up to `waitMs` for messages and handles every queued one.
    // Returns the number handled.
    int Pump(int waitMs);
    // Owner thread only: pumps until `done()` is true (checked after every message and at least every 10 ms).
    void RunUntil(const std::function<bool()>& done);
    // Stops accepting messages: later posts fail, waiting and later senders get 0. Queued posts are dropped.
    void Close();

private:
    struct Item;
    MessageHandler handler_;
    std::thread::id owner_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::shared_ptr<Item>> queue_;
    bool closed_ = false;
};

// For C callers: sent messages run the callback on the sending thread; posted ones run it on the
// target's own dispatcher thread, one after another in posting order.
class CallbackTarget final : public MessageTarget {
public:
    using Callback = std::intptr_t (*)(void* context, std::uint32_t message, std::uintptr_t wParam,
                                       std::intptr_t lParam);
    CallbackTarget(Callback callback, void* context);
    ~CallbackTarget() override;  // delivers the posts still queued, then joins the dispatcher
    CallbackTarget(const CallbackTarget&) = delete;
    CallbackTarget& operator=(const CallbackTarget&) = delete;

    std::intptr_t Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    bool Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

private:
    struct Posted {
        std::uint32_t message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };
    void Dispatch();
    Callback callback_;
    void* context_;
    std::mutex mutex_;
    std::mutex callMutex_;  // one callback at a time, as on a window's single thread
    std::condition_variable arrived_;
    std::deque<Posted> queue_;
    bool stopping_ = false;
    std::thread dispatcher_;
};

}  // namespace platform
