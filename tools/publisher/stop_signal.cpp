/*
 * Joins two stop paths. SIGTERM and SIGINT are blocked in the calling thread and the threads it
 * later starts, then taken synchronously by sigwait. A process-wide flag is set by RequestStop and
 * watched by sleeping requests through a condition variable.
 */
#include "tools/publisher/stop_signal.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>

namespace publisher {
namespace {

std::mutex stopMutex;
std::condition_variable stopChanged;
std::atomic<bool> stopping{false};

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

void BlockStopSignals() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForStopSignal() {
    const sigset_t set = StopSignals();
    int signal = 0;
    // sigwait returns nonzero only on error; it is retried until one of the two signals arrives.
    while (sigwait(&set, &signal) != 0) {}
}

void RequestStop() {
    {
        std::lock_guard lock(stopMutex);
        // Setting the flag under the mutex means a waiter between its predicate check and its wait
        // cannot miss the notify.
        stopping = true;
    }
    stopChanged.notify_all();
}

bool StopRequested() {
    return stopping;
}

bool SleepUnlessStopped(std::chrono::steady_clock::duration duration) {
    std::unique_lock lock(stopMutex);
    return !stopChanged.wait_for(lock, duration, [] { return stopping.load(); });
}

}  // namespace publisher
