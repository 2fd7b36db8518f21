/*
 * Provides the steps that both part transfer procedures share. PartShouldRun waits out the part's
 * start delay and decides whether to go on. ReceiveRange then loops: it receives up to a chunk,
 * updates the speed gauge, and stores the bytes with StoreBytes. StoreBytes writes at the part's
 * file offset and rewrites the part's log record. The loop then waits for the process-wide rate
 * budget. Threads share the part's atomic `done`, its `speed` under speedLock, and its log record.
 */
#include "down/part_transfer.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "down/down_log.h"
#include "down/net/receive.h"
#include "down/progress_meter.h"
#include "down/rate_cap.h"
#include "down/segment_log.h"
#include "down/stop_flag.h"
#include "platform/tick.h"
#include "platform/errno_text.h"

namespace down {
namespace {

constexpr int kReceiveSeconds = 8;
constexpr std::uint32_t kSpeedSpan = 1000;  // ms over which a part's speed is measured

// Either the whole task's flag or the part's own flag ends its work.
bool Stopped(const DownPart* part) {
    return StopRaised(part->taskStop) || StopRaised(part->partStop);
}

// Adapts CountBytes to the void* callback form RecvWithTimeout takes; `data` must be a
// ProgressBlock.
void CountIntoBlock(std::int64_t bytes, void* data) {
    CountBytes(bytes, static_cast<ProgressBlock*>(data));
}

// The part's recent receiving rate: bytes over the last full span, in bytes per ms.
class SpeedGauge {
public:
    explicit SpeedGauge(DownPart* part) : part_(part), tick_(platform::TickCount()), done_(part->done.load()) {}

    void Update() {
        const std::uint32_t now = platform::TickCount();
        // Unsigned subtraction keeps the elapsed time right when the tick counter wraps.
        const std::uint32_t elapsed = now - tick_;
        // Shorter spans leave the previous speed in place. For example, 1500 bytes over 1200 ms
        // gives a speed of 1.25.
        if (elapsed < kSpeedSpan) return;
        const std::int64_t done = part_->done.load();
        {
            std::lock_guard<std::mutex> hold(part_->speedLock);
            part_->speed = static_cast<double>(done - done_) / elapsed;
        }
        tick_ = now;
        done_ = done;
    }

private:
    DownPart* part_;
    std::uint32_t tick_;
    std::int64_t done_;
};

}  // namespace

bool PartShouldRun(DownPart* part) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + milliseconds(part->startDelay);
    while (steady_clock::now() < until && !Stopped(part)) {
        // Each sleep lasts at most 100 ms, so a stop ends the delay within about that time.
        std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(100), until - steady_clock::now()));
    }
    // This is checked after the delay even when stopped, so a part with nothing left is always
    // marked complete.
    if (part->done.load() >= part->length) {
        part->activeMark = 0;
        return false;
    }
    return !Stopped(part);
}

bool StoreBytes(DownPart* part, const char* bytes, std::int64_t count) {
    const std::int64_t done = part->done.load();
    // A server that sends more than the range asked for never writes past it.
    count = std::min(count, part->length - done);
    std::int64_t written = 0;
    while (written < count) {
        const std::int64_t piece = std::min<std::int64_t>(count - written, part->chunkSize);
        const ssize_t n = pwrite(part->targetFile, bytes + written, static_cast<std::size_t>(piece),
                                 static_cast<off_t>(part->start + done + written));
        // An interrupted write is retried. A write that returns 0 counts as EIO, so the loop
        // cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            part->writeError = n < 0 ? errno : EIO;
            break;
        }
        written += n;
    }
    // `done` advances by what reached the file, even on failure. The record is rewritten before
    // failing, so the log matches the bytes on disk.
    part->done = done + written;
    UpdateRecord(*part);
    if (written < count) {
        DownLog("http write fail: %s", platform::ErrnoText(part->writeError.load()).c_str());
        return false;
    }
    return true;
}

void ReceiveRange(DownPart* part, int sock) {
    std::vector<char> buffer(static_cast<std::size_t>(part->chunkSize));
    SpeedGauge gauge(part);
    while (!Stopped(part) && part->done.load() < part->length) {
        // Asks for at most a chunk and never more than the range still lacks.
        const std::int64_t wanted = std::min<std::int64_t>(part->chunkSize, part->length - part->done.load());
        const std::int64_t got = net::RecvWithTimeout(sock, buffer.data(), wanted, kReceiveSeconds, part->taskStop,
                                                      part->partStop, &CountIntoBlock, part->progress);
        gauge.Update();
        // A timeout, a closed connection or a stop (got <= 0) ends the loop, and so does a failed
        // store.
        if (got <= 0 || !StoreBytes(part, buffer.data(), got)) break;
        // The bytes are stored first, then the wait runs. A stop during that wait ends the loop.
        if (!AwaitRateBudget(got, [part] { return Stopped(part); })) break;
    }
}

int FinishAttempt(DownPart* part) {
    // Otherwise the mark keeps whatever value it had.
    if (part->done.load() >= part->length) part->activeMark = 0;
    return part->activeMark;
}

}  // namespace down
