#pragma once
#include <cstdint>
#include <functional>

namespace down {

// The process's one cap on received bytes, shared by every transfer of both engines. It starts
// as the MORVANE_MAX_RATE setting; 0 means no cap.
void SetMaxRate(std::int64_t bytesPerSecond);
std::int64_t MaxRate();

// Accounts `bytes` just received against the cap and waits until they fit it, looking at
// `stopped` every few milliseconds; false when `stopped` said so before the wait was over.
bool AwaitRateBudget(std::int64_t bytes, const std::function<bool()>& stopped);

}  // namespace down
