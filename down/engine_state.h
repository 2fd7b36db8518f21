#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace down {

class CDownBase;

// The engine's process-wide state, made on first use.
struct EngineState {
    bool initialised = false;                       // the transfer library's global state is set up
    std::mutex taskLock;                            // guards `tasks`
    std::vector<std::shared_ptr<CDownBase>> tasks;  // live downloaders, in registration order
    std::mutex segmentLogLock;                      // the socket downloader's segment logs
    std::vector<std::uint64_t> stoppedGroups;       // guarded by taskLock
};

EngineState& Engine();

// True once the transfer library is ready; sets it up on the first call.
bool EngineReady();

// The process-wide pseudo-random generator, seeded once with the calendar time.
std::uint32_t EngineRandom();

// Stop groups: the installer gives every download of one start of its workflow the same group,
// so that pausing that start stops exactly its downloads, including those that register later.
std::uint64_t NewStopGroup();
void StopGroup(std::uint64_t group);
// Whether `group` was stopped; the caller holds taskLock. Group 0 is never stopped.
bool GroupStoppedLocked(std::uint64_t group);

// Next number of the process-wide record counter.
std::int32_t NextSequence();

}  // namespace down
