#pragma once
#include <cstdint>

namespace extract {

// Room the decoder keeps free beyond what the download and the extraction still need.
inline constexpr std::uint64_t kDecodeRoomMargin = 1ull << 30;

// True while `freeBytes` can still hold the rest of the archive's download (`archiveSize` less
// the `archiveOnDisk` bytes already there), files as large as the `cacheBytes` decoded so far,
// what other downloads to the same disk may still need (`reserve`) and the margin; decoding ahead
// stops being worth its space otherwise.
bool RoomToKeepDecoding(std::uint64_t freeBytes, std::uint64_t archiveSize, std::uint64_t archiveOnDisk,
                        std::uint64_t cacheBytes, std::uint64_t reserve);

}  // namespace extract
