#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "extract/format/block_layout.h"

namespace extract {

// How a chosen few entries of a 7z archive are read, and which bytes of its blocks that reads.
// libarchive decodes a block only from its start, and once it has decoded anything it decodes
// every entry that follows, skipped or not, up to the last one read; while it has decoded nothing
// it skips entries without reading them. So the entries are read in passes, one reader each, one
// pass per block holding chosen entries: it skips everything before the block (or before the first
// link on the way: libarchive reads a link's target with the entry) and stops after the block's
// last chosen entry.
struct ReadPlan {
    static constexpr int kNone = -1;
    struct Pass {
        std::size_t end = 0;       // entries [0, end) are read
        int firstDecoded = kNone;  // the first block decoded, kNone when none is
    };
    std::vector<bool> wanted;  // per entry
    std::vector<Pass> passes;
    // Per block: how many of its unpacked bytes, from its start, the passes decode (0: none).
    std::vector<std::uint64_t> blockNeeds;
};

// The plan for the entries whose stored paths are in `only`.
ReadPlan PlanReading(const BlockLayout& layout, const std::set<std::string>& only);

}  // namespace extract
