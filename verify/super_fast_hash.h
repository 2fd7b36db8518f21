#pragma once
#include <cstddef>
#include <cstdint>

namespace verify {

// Paul Hsieh's SuperFastHash, split into the steps the chained file digest reuses.

// The group step over `groups` consecutive 4-byte groups starting at `data`.
std::uint32_t HashGroups(const unsigned char* data, std::size_t groups, std::uint32_t hash);

// HashGroups over `groups` groups of each of four buffers at once, each chain going on from its
// own hash: the same values as four calls, several times faster on one core.
void HashGroupsFour(const unsigned char* const data[4], std::size_t groups, std::uint32_t hash[4]);
// The final avalanche.
std::uint32_t Avalanche(std::uint32_t hash);

// The whole hash of `length` bytes with `hash` as the starting value (the published form starts
// with the length).
std::uint32_t SuperFastHash(const unsigned char* data, std::size_t length, std::uint32_t hash);

}  // namespace verify
