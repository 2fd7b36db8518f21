/*
 * Groups the blocks that hold entries into runs of neighbouring blocks, one task per run. A run is
 * closed greedily once its unpacked size reaches an equal share of the total.
 */
#include "extract/format/block_plan.h"

#include <limits>

namespace extract {

std::vector<BlockTask> PlanBlockTasks(const BlockLayout& layout, std::size_t maxTasks) {
    // The first entry of every block that holds entries, in archive order.
    std::vector<std::size_t> starts;
    std::vector<std::uint64_t> sizes;
    int last = BlockLayout::kNoData;
    for (std::size_t i = 0; i < layout.entryBlocks.size(); ++i) {
        const int block = layout.entryBlocks[i];
        if (block == BlockLayout::kNoData || block == last) continue;
        // Blocks must appear in rising order and within blockSizes; otherwise no plan is made at
        // all.
        if (block < last || static_cast<std::size_t>(block) >= layout.blockSizes.size()) return {};
        starts.push_back(i);
        sizes.push_back(layout.blockSizes[static_cast<std::size_t>(block)]);
        last = block;
    }
    if (starts.size() < 2 || maxTasks < 2) return {};
    std::uint64_t total = 0;
    for (std::uint64_t s : sizes) total += s;
    // The +1 keeps the share above zero when total is below maxTasks. Example: four blocks of 10
    // and maxTasks 2 give share 21, so blocks 0 to 2 (30 bytes) form the first task and block 3
    // starts the second.
    const std::uint64_t share = total / maxTasks + 1;
    std::vector<BlockTask> tasks;
    std::uint64_t inTask = 0;
    for (std::size_t b = 0; b < starts.size(); ++b) {
        if (tasks.empty() || (inTask >= share && tasks.size() < maxTasks)) {
            if (!tasks.empty()) tasks.back().endEntry = starts[b];
            tasks.push_back({tasks.empty() ? 0 : starts[b], 0});
            inTask = 0;
        }
        inTask += sizes[b];
    }
    tasks.back().endEntry = std::numeric_limits<std::size_t>::max();
    if (tasks.size() < 2) return {};
    return tasks;
}

}  // namespace extract
