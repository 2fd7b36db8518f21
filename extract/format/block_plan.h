#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/format/block_layout.h"

namespace extract {

// A piece of work for one reader: the entries with data whose archive positions lie in
// [firstEntry, endEntry). The last piece runs to the archive's end, whatever its headers said.
struct BlockTask {
    std::size_t firstEntry = 0;
    std::size_t endEntry = 0;
};

// Splits the blocks into at most `maxTasks` runs of neighbouring blocks of about equal unpacked
// size. Every entry position belongs to exactly one task, the first task starting at 0.
// Empty when the archive has fewer than two blocks that hold entries.
std::vector<BlockTask> PlanBlockTasks(const BlockLayout& layout, std::size_t maxTasks);

}  // namespace extract
