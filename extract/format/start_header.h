#pragma once
#include <array>
#include <cstdint>
#include <optional>

namespace extract {

// The first 32 bytes of a 7z archive: its version and where its header lies.
struct SevenZipStartHeader {
    std::array<std::uint8_t, 2> version{};
    std::uint64_t headerOffset = 0;  // counted from the end of these 32 bytes
    std::uint64_t headerSize = 0;
    std::uint32_t headerCrc = 0;
};

// The start header in `bytes` (32 of them); none when the signature is missing or the digest it
// keeps of its own fields differs from them.
std::optional<SevenZipStartHeader> ReadSevenZipStartHeader(const std::uint8_t* bytes);

}  // namespace extract
