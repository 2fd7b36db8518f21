#pragma once
#include <cstdint>

namespace down {

// How a download call ended, inside the engine.
enum class RunResult { kFailed, kComplete, kStopped };

// The C API's number for it, the one place it is made: 1 complete, 0 failed, NN_STOPPED stopped.
std::int32_t ApiCode(RunResult result);

}  // namespace down
