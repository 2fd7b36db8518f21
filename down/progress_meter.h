#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "down/nn_down.h"
#include "down/down_part.h"
#include "platform/message_target.h"

namespace down {

// What every part of one socket download counts its received bytes into.
struct ProgressBlock {
    std::int32_t busy = 0;
    std::int32_t percent = 0;
    std::int64_t downloaded = 0;
    std::int64_t total = 0;
    std::int32_t taskId = 0;
    std::mutex lock;
};

// The byte callback: adds `bytes` to the block's downloaded count.
void CountBytes(std::int64_t bytes, ProgressBlock* block);

// The timer's memory between two periods.
struct MeterState {
    std::uint32_t lastTick = 0;
    std::int64_t downloadedAtLastTick = 0;
    std::int64_t lastReported = 0;
};

// Fills speed and remaining time from the bytes since the last sample when more than a second
// has passed (`now` in ms). Returns true when a sample was taken.
bool TakeSample(ProgressInfo* info, MeterState* state, std::uint32_t now);

// Sets hours, minutes and seconds for `remaining` bytes at `speed` bytes per ms.
void SetTimeLeft(ProgressInfo* info, std::int64_t remaining, double speed);

// One period of the timer: copies the block, samples, and tells whether the window should hear
// of it (something changed or a sample was taken), setting percent when it should.
bool MeterPeriod(ProgressBlock* block, ProgressInfo* info, MeterState* state, std::uint32_t now);

// The periodic progress report of one run, on a thread of its own. Sends WM_DOWN_PROGRESS with
// lParam 999 every `period` ms when something changed.
class ProgressTimer {
public:
    ProgressTimer(ProgressBlock* block, platform::WindowHandle window, std::uint32_t period);
    ~ProgressTimer();  // stops it
    ProgressTimer(const ProgressTimer&) = delete;
    ProgressTimer& operator=(const ProgressTimer&) = delete;

    bool Started() const { return thread_.joinable(); }
    void Stop();
    // Stops the timer and posts the last report with lParam 0, as a malloc'd copy the receiver
    // frees; `complete` makes it show the whole file.
    void PostFinal(bool complete);

private:
    void Loop();

    ProgressBlock* block_;
    platform::WindowHandle window_;
    std::uint32_t period_;
    ProgressInfo info_{};
    MeterState state_{};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// The take-over choice: when `finished` completes, the index of a slower part with more than
// 20,480 bytes left to move over to its source, or -1.
int ChooseTakeOver(DownPart& finished, DownPart* const* parts, int count, std::uint32_t now);

}  // namespace down
