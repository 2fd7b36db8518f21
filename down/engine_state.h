#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace down {

class CDownBase;

// The engine's process-wide state, made on first use.
struct EngineState {
    bool initialised = false;  // the transfer library's global state is set up
    std::mutex taskLock;       // guards `tasks`
    std::vector<std::shared_ptr<CDownBase>> tasks;  // live downloaders, in registration order
    std::mutex segmentLogLock;  // the socket downloader's segment logs
};

EngineState& Engine();

// True once the transfer library is ready; sets it up on the first call.
bool EngineReady();

// The process-wide pseudo-random generator, seeded once with the calendar time.
std::uint32_t EngineRandom();

// Next number of the process-wide record counter.
std::int32_t NextSequence();

}  // namespace down
