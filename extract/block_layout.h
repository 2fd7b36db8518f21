#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace extract {

// Where each entry's data lives in a 7z archive: the solid blocks (each decoded from its own
// start) and, per entry in archive order, the block holding its data. Read from the archive's
// own headers, before any data is decoded; only a plan for splitting the work, never trusted
// for what is written.
struct BlockLayout {
    static constexpr int kNoData = -1;
    // Unpacked bytes of every block, in archive order.
    std::vector<std::uint64_t> blockSizes;
    // Per entry: the index of its block, or kNoData (folders, empty files).
    std::vector<int> entryBlocks;
};

// The layout of the 7z archive at `path`; none when the file is no 7z archive or its headers
// hold anything unexpected (the caller then reads the archive in one pass).
std::optional<BlockLayout> ReadBlockLayout(const std::string& path);

}  // namespace extract
