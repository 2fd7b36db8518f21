/*
 * Reports a socket download's progress. Parts add received bytes to a shared ProgressBlock through
 * CountBytes. Each period, ProgressTimer's thread calls MeterPeriod, which copies the block under
 * its lock and takes a speed sample. When something changed, it sends the record to the window.
 * PostFinal stops that thread before touching the record and posts a malloc'd copy. ChooseTakeOver
 * picks a slow part whose remaining work the finished part's source can take on.
 */
#include "down/progress_meter.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "down/down_log.h"
#include "down/engine_state.h"
#include "platform/tick.h"

namespace down {
namespace {

constexpr std::uint32_t kSampleSpan = 1000;       // ms between speed samples
constexpr std::int64_t kTakeOverMinimum = 20480;  // bytes a part must still lack to be taken over
constexpr double kTakeOverShare = 0.6;            // slower than this share of the finished part
// A speed this close to zero is treated as no speed at all.
constexpr double kStill = 0.000001;

}  // namespace

void CountBytes(std::int64_t bytes, ProgressBlock* block) {
    std::lock_guard<std::mutex> hold(block->lock);
    block->downloaded += bytes;
}

void SetTimeLeft(ProgressInfo* info, std::int64_t remaining, double speed) {
    // Avoids dividing by a near-zero speed.
    if (speed > -kStill && speed < kStill) {
        info->hours = info->minutes = info->seconds = 0;
        return;
    }
    // Bytes divided by bytes-per-ms gives ms, and dividing by 1000 gives seconds. For example,
    // 3,600,000 bytes at 1.0 gives 3600 s, shown as 1:00:00.
    const double left = static_cast<double>(remaining) / speed / 1000.0;
    // Out-of-range values (a negative speed, a finished file) show as no time left.
    const auto seconds = left > 0 && left < 4294967295.0 ? static_cast<std::uint32_t>(left) : 0u;
    info->hours = static_cast<std::uint16_t>(seconds / 3600);
    info->minutes = static_cast<std::uint16_t>((seconds % 3600) / 60);
    info->seconds = static_cast<std::uint16_t>(seconds % 60);
}

bool TakeSample(ProgressInfo* info, MeterState* state, std::uint32_t now) {
    const std::uint32_t elapsed = now - state->lastTick;
    // A sample needs strictly more than 1000 ms; exactly 1000 waits for the next period.
    if (elapsed <= kSampleSpan) return false;
    // For example, 5000 new bytes over 1250 ms give a speed of 4.0.
    info->speed = static_cast<double>(info->downloaded - state->downloadedAtLastTick) / elapsed;
    SetTimeLeft(info, info->total - info->downloaded, info->speed);
    state->downloadedAtLastTick = info->downloaded;
    state->lastTick = now;
    return true;
}

bool MeterPeriod(ProgressBlock* block, ProgressInfo* info, MeterState* state, std::uint32_t now) {
    {
        std::lock_guard<std::mutex> hold(block->lock);
        info->running = block->busy;
        info->percent = block->percent;
        info->downloaded = block->downloaded;
        info->total = block->total;
        info->taskId = block->taskId;
    }
    const bool sampled = TakeSample(info, state, now);
    // A report is skipped when no bytes arrived and no sample was taken.
    if (info->downloaded == state->lastReported && !sampled) return false;
    state->lastReported = info->downloaded;
    // Percent is recomputed from the bytes, not taken from the block. For example, 250 of 1000
    // gives 25; a total of 0 gives 0.
    info->percent = info->total > 0 ? static_cast<std::int32_t>(info->downloaded * 100 / info->total) : 0;
    return true;
}

ProgressTimer::ProgressTimer(ProgressBlock* block, platform::WindowHandle window, std::uint32_t period)
    : block_(block), window_(window), period_(period == 0 ? 1 : period) {
    try {
        // If the thread cannot start, thread_ stays unjoinable and Started() returns false.
        thread_ = std::thread(&ProgressTimer::Loop, this);
    } catch (const std::system_error&) {
        // Started() tells the run that there is no timer.
    }
}

ProgressTimer::~ProgressTimer() {
    Stop();
}

void ProgressTimer::Stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // stopping_ is set under the mutex, so Loop's wait predicate cannot miss the notification.
        stopping_ = true;
    }
    wake_.notify_all();
    // Stop runs twice, once from PostFinal and once from the destructor; the second call skips the
    // join.
    if (thread_.joinable()) thread_.join();
}

void ProgressTimer::Loop() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!wake_.wait_for(hold, std::chrono::milliseconds(period_), [this] { return stopping_; })) {
        // The mutex is released while metering and sending. This lets Stop take it and set
        // stopping_ during a slow synchronous send.
        hold.unlock();
        if (MeterPeriod(block_, &info_, &state_, platform::TickCount())) {
            platform::SendTo(window_, WM_DOWN_PROGRESS, reinterpret_cast<std::uintptr_t>(&info_), NN_PROGRESS_RUNNING);
        }
        hold.lock();
    }
}

void ProgressTimer::PostFinal(bool complete) {
    // Stopping first ensures the timer thread no longer writes info_ while this copy is made.
    Stop();
    {
        std::lock_guard<std::mutex> hold(block_->lock);
        info_.downloaded = block_->downloaded;
        info_.total = block_->total;
        info_.taskId = block_->taskId;
        info_.percent = block_->total > 0 ? static_cast<std::int32_t>(block_->downloaded * 100 / block_->total) : 0;
    }
    info_.running = 0;
    info_.speed = 0;
    info_.hours = info_.minutes = info_.seconds = 0;
    if (complete) {
        info_.downloaded = info_.total;
        info_.percent = 100;
    }
    // The downloader is gone before the window reads a posted report: it gets its own copy.
    auto* copy = static_cast<ProgressInfo*>(std::malloc(sizeof(ProgressInfo)));
    // If allocation fails, no final report is sent.
    if (copy == nullptr) return;
    *copy = info_;
    // A failed post leaves the copy with no receiver, so it is freed here; otherwise the window
    // frees it.
    if (!platform::PostTo(window_, WM_DOWN_PROGRESS, reinterpret_cast<std::uintptr_t>(copy), 0)) std::free(copy);
}

int ChooseTakeOver(DownPart& finished, DownPart* const* parts, int count, std::uint32_t now) {
    // With one part there is nothing to take over.
    if (count <= 1) return -1;
    const std::uint32_t elapsed = now - finished.threadStartTick;
    // The finished part's average speed over its whole thread run; it replaces its sampled speed.
    const double speed =
        elapsed == 0 ? 0.0 : static_cast<double>(finished.done.load() - finished.doneAtThreadStart) / elapsed;
    {
        std::lock_guard<std::mutex> hold(finished.speedLock);
        finished.speed = speed;
    }
    // For example, a speed of 10 gives a threshold of 6. A part at 5 with 30,000 bytes left
    // qualifies.
    const double threshold = kTakeOverShare * speed;
    DownLog("sp: %.2f", threshold);
    std::vector<int> candidates;
    for (int i = 0; i < count; ++i) {
        DownPart& part = *parts[i];
        std::lock_guard<std::mutex> hold(part.speedLock);
        DownLog("sp id: %d, sp: %.2f", i, part.speed);
        // The finished part itself is excluded, and a candidate must lack more than 20,480 bytes.
        if (&part != &finished && part.done.load() + kTakeOverMinimum < part.length && part.speed < threshold) {
            candidates.push_back(i);
        }
    }
    if (candidates.empty()) return -1;
    // One candidate is chosen at random among the qualifying parts.
    return candidates[EngineRandom() % candidates.size()];
}

}  // namespace down
