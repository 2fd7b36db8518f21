#include "verify/super_fast_hash.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace verify {
namespace {

inline std::uint32_t Word16(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

// One 4-byte group as a 32-bit number whose low half is the first little-endian word.
inline std::uint32_t Group(const unsigned char* p) {
    std::uint32_t group;
    std::memcpy(&group, p, 4);
    if constexpr (std::endian::native == std::endian::big) {
        group = __builtin_bswap32(group);
    }
    return group;
}

// Hides a value from the optimiser, which would otherwise regroup the terms around it into the
// order with the longer chain.
inline void KeepOrder(std::uint32_t& value) {
    asm("" : "+r"(value));
}

inline std::uint32_t SignedByte(unsigned char b) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b)));
}

}  // namespace

std::uint32_t HashGroups(const unsigned char* data, std::size_t groups, std::uint32_t hash) {
    if (groups == 0) {
        return hash;
    }
    // The chain through the hash is serial, so its length per group sets the speed. `mixed` is
    // the hash before its closing "+= >> 11". The next low word is added before that shifted
    // term, and the high word is mixed in before the "<< 16" term (same values, other grouping),
    // so each pair of steps runs side by side: four steps per group on the chain instead of five.
    std::uint32_t group = Group(data);
    std::uint32_t sum = hash + (group & 0xFFFF);
    std::uint32_t mixed = (sum << 16) ^ ((group >> 16) << 11) ^ sum;
    for (std::size_t i = 1; i < groups; ++i) {
        data += 4;
        group = Group(data);
        std::uint32_t partial = mixed + (group & 0xFFFF);
        KeepOrder(partial);
        sum = partial + (mixed >> 11);
        std::uint32_t withHigh = sum ^ ((group >> 16) << 11);
        KeepOrder(withHigh);
        mixed = withHigh ^ (sum << 16);
    }
    return mixed + (mixed >> 11);
}

void HashGroupsFour(const unsigned char* const data[4], std::size_t groups, std::uint32_t hash[4]) {
    std::size_t done = 0;
#if defined(__SSE2__)
    // The four chains are the four lanes of one vector: each step of the hash is one instruction
    // for all of them. Four groups of each buffer are loaded at once and turned so that a vector
    // holds the same group of every buffer.
    __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hash));
    const __m128i low = _mm_set1_epi32(0xFFFF);
    auto step = [&](__m128i group) {
        h = _mm_add_epi32(h, _mm_and_si128(group, low));
        const __m128i tmp = _mm_xor_si128(_mm_slli_epi32(_mm_srli_epi32(group, 16), 11), h);
        h = _mm_xor_si128(_mm_slli_epi32(h, 16), tmp);
        h = _mm_add_epi32(h, _mm_srli_epi32(h, 11));
    };
    for (; done + 4 <= groups; done += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[0] + done * 4));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[1] + done * 4));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[2] + done * 4));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[3] + done * 4));
        const __m128i ab01 = _mm_unpacklo_epi32(a, b), cd01 = _mm_unpacklo_epi32(c, d);
        const __m128i ab23 = _mm_unpackhi_epi32(a, b), cd23 = _mm_unpackhi_epi32(c, d);
        step(_mm_unpacklo_epi64(ab01, cd01));
        step(_mm_unpackhi_epi64(ab01, cd01));
        step(_mm_unpacklo_epi64(ab23, cd23));
        step(_mm_unpackhi_epi64(ab23, cd23));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), h);
#endif
    // The groups left (all of them without vectors), one chain at a time.
    for (int k = 0; k < 4; ++k) hash[k] = HashGroups(data[k] + done * 4, groups - done, hash[k]);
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

namespace {

// The 0 to 3 bytes left after the groups (bytes 0x80 and above count as negative), then the avalanche.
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
        default: break;
    }
    return Avalanche(hash);
}

}  // namespace

std::uint32_t SuperFastHash(const unsigned char* data, std::size_t length, std::uint32_t hash) {
    const std::size_t groups = length / 4;
    hash = HashGroups(data, groups, hash);
    return HashTail(data + groups * 4, length % 4, hash);
}

}  // namespace verify
