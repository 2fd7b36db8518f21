#pragma once
#include <chrono>
#include <functional>

namespace testsupport {

// Polls `condition` every `step` until it holds (true) or `limit` has passed (false).
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit,
             std::chrono::milliseconds step = std::chrono::milliseconds(100));

}  // namespace testsupport
