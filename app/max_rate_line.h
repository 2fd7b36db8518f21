#pragma once
#include <cstdint>
#include <string>

namespace app {

// The options panel's line under the disk-space line while downloads are capped.
std::string MaxRateLineText(std::int64_t bytesPerSecond);

}  // namespace app
