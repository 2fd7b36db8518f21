#pragma once
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the system tick count
// the elapsed-time rules were written for. Monotonic: never jumps with the wall clock.
std::uint32_t TickCount();

}  // namespace platform
