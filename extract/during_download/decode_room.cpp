/*
 * Checks whether the free space still covers the rest of the download, the decoded bytes, the
 * reserve and the margin. Every sum saturates, so huge inputs give false instead of wrapping.
 */
#include "extract/during_download/decode_room.h"

#include <limits>

namespace extract {
namespace {

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

bool RoomToKeepDecoding(std::uint64_t freeBytes, std::uint64_t archiveSize, std::uint64_t archiveOnDisk,
                        std::uint64_t cacheBytes, std::uint64_t reserve) {
    // An archive already larger on disk than its stated size counts as nothing left to download.
    const std::uint64_t downloadLeft = archiveSize > archiveOnDisk ? archiveSize - archiveOnDisk : 0;
    const std::uint64_t kept = SaturatingAdd(SaturatingAdd(downloadLeft, cacheBytes), reserve);
    return freeBytes >= SaturatingAdd(kept, kDecodeRoomMargin);
}

}  // namespace extract
