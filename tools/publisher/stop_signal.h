#pragma once
#include <chrono>

namespace publisher {

// SIGTERM and SIGINT are taken by WaitForStopSignal only: call this before starting threads.
void BlockStopSignals();
void WaitForStopSignal();

// Set once the server is stopping, so that long waits inside requests end early.
void RequestStop();
bool StopRequested();
// Sleeps for `duration` unless a stop comes first; false when it did.
bool SleepUnlessStopped(std::chrono::steady_clock::duration duration);

}  // namespace publisher
