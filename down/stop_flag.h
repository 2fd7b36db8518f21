#pragma once
#include <atomic>
#include <cstdint>

namespace down {

// Stop flags are plain 32-bit integers (their address travels in C records); every access
// goes through these so that stoppers and transfers on other threads see each other.

// The flag to pass where a caller gives none: it is never raised.
inline constexpr std::int32_t kNeverRaised = 0;

inline std::int32_t ReadFlag(const std::int32_t* flag) {
    return std::atomic_ref<std::int32_t>(*const_cast<std::int32_t*>(flag)).load(std::memory_order_acquire);
}

// A missing flag never stops anything.
inline bool StopRaised(const std::int32_t* flag) {
    return flag != nullptr && ReadFlag(flag) != 0;
}

inline void WriteFlag(std::int32_t* flag, std::int32_t value) {
    std::atomic_ref<std::int32_t>(*flag).store(value, std::memory_order_release);
}

inline void IncrementFlag(std::int32_t* flag) {
    std::atomic_ref<std::int32_t>(*flag).fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace down
