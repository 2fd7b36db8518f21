#include "verify/super_fast_hash.h"

#include <bit>
#include <cstring>

namespace verify {
namespace {

inline std::uint32_t Word16(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

inline std::uint32_t SignedByte(unsigned char b) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b)));
}

}  // namespace

std::uint32_t HashGroups(const unsigned char* data, std::size_t groups, std::uint32_t hash) {
    // One 32-bit load per group; the two halves are the little-endian words. The chain through
    // `hash` is serial, so the loop is kept to the few operations on it.
    for (std::size_t i = 0; i < groups; ++i, data += 4) {
        std::uint32_t group;
        std::memcpy(&group, data, 4);
        if constexpr (std::endian::native == std::endian::big) {
            group = __builtin_bswap32(group);
        }
        const std::uint32_t high = (group >> 16) << 11;
        hash += group & 0xFFFF;
        hash = (hash << 16) ^ high ^ hash;
        hash += hash >> 11;
    }
    return hash;
}

std::uint32_t Avalanche(std::uint32_t hash) {
    hash ^= hash << 3;
    hash += hash >> 5;
    hash ^= hash << 4;
    hash += hash >> 17;
    hash ^= hash << 25;
    hash += hash >> 6;
    return hash;
}

std::uint32_t HashTail(const unsigned char* tail, std::size_t count, std::uint32_t hash) {
    switch (count) {
        case 3:
            hash += Word16(tail);
            hash ^= hash << 16;
            hash ^= SignedByte(tail[2]) << 18;
            hash += hash >> 11;
            break;
        case 2:
            hash += Word16(tail);
            hash ^= hash << 11;
            hash += hash >> 17;
            break;
        case 1:
            hash += SignedByte(tail[0]);
            hash ^= hash << 10;
            hash += hash >> 1;
            break;
        default:
            break;
    }
    return Avalanche(hash);
}

std::uint32_t SuperFastHash(const unsigned char* data, std::size_t length, std::uint32_t hash) {
    const std::size_t groups = length / 4;
    hash = HashGroups(data, groups, hash);
    return HashTail(data + groups * 4, length % 4, hash);
}

}  // namespace verify
