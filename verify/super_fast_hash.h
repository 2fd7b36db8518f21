#pragma once
#include <cstddef>
#include <cstdint>

namespace verify {

// Paul Hsieh's SuperFastHash, split into the steps the chained file digest reuses.

// The group step over `groups` consecutive 4-byte groups starting at `data`.
std::uint32_t HashGroups(const unsigned char* data, std::size_t groups, std::uint32_t hash);

// The final avalanche.
std::uint32_t Avalanche(std::uint32_t hash);

// The 0 to 3 bytes left after the groups (bytes 0x80 and above count as negative), then the avalanche.
std::uint32_t HashTail(const unsigned char* tail, std::size_t count, std::uint32_t hash);

// The whole hash of `length` bytes with `hash` as the starting value (the published form starts
// with the length).
std::uint32_t SuperFastHash(const unsigned char* data, std::size_t length, std::uint32_t hash);

}  // namespace verify
