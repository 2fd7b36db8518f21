/*
 * Works out, from a block layout and a set of stored paths, which entries are chosen. It also
 * builds one reading pass per block that holds chosen entries and records how far into each block
 * those passes decode.
 */
#include "extract/format/read_plan.h"

#include <algorithm>

#include "extract/entries/entry_path.h"

namespace extract {
namespace {

// Adds the pass reading entries [0, end), its decoding starting at the first link before `end`
// or at block `target`'s first entry, whichever comes first.
void AddPass(const BlockLayout& layout, std::size_t end, int target, ReadPlan* plan) {
    // The pass starts from its target block, but the first link before end can pull decoding back
    // to an earlier block.
    ReadPlan::Pass pass{end, target};
    for (std::size_t i = 0; i < end; ++i) {
        const int block = layout.entryBlocks[i];
        if (block >= 0 && layout.entryIsLink[i]) {
            pass.firstDecoded = pass.firstDecoded == ReadPlan::kNone ? block : std::min(pass.firstDecoded, block);
            break;
        }
    }
    if (pass.firstDecoded != ReadPlan::kNone) {
        // Each block from the first decoded one onward is decoded up to the end of the furthest
        // entry read in it. Entries without data carry block -1 and fall below it.
        for (std::size_t i = 0; i < end; ++i) {
            const int block = layout.entryBlocks[i];
            if (block < pass.firstDecoded) continue;
            std::uint64_t& need = plan->blockNeeds[static_cast<std::size_t>(block)];
            need = std::max(need, layout.entryOffsets[i] + layout.entrySizes[i]);
        }
    }
    plan->passes.push_back(pass);
}

}  // namespace

ReadPlan PlanReading(const BlockLayout& layout, const std::set<std::string>& only) {
    ReadPlan plan;
    const std::size_t entries = layout.entryNames.size();
    plan.wanted.assign(entries, false);
    plan.blockNeeds.assign(layout.blockSizes.size(), 0);
    std::vector<std::size_t> lastInBlock(layout.blockSizes.size(), 0);
    std::vector<bool> blockWanted(layout.blockSizes.size(), false);
    std::size_t lastWanted = 0;
    bool any = false;
    for (std::size_t i = 0; i < entries; ++i) {
        if (only.count(StoredPath(layout.entryNames[i])) == 0) continue;
        plan.wanted[i] = true;
        any = true;
        lastWanted = i;
        if (const int block = layout.entryBlocks[i]; block >= 0) {
            blockWanted[static_cast<std::size_t>(block)] = true;
            lastInBlock[static_cast<std::size_t>(block)] = i;
        }
    }
    if (!any) return plan;
    // Each pass reads from entry 0 to just after its block's last chosen entry, so a later pass
    // reads the entries of earlier passes again.
    std::size_t covered = 0;
    for (std::size_t b = 0; b < blockWanted.size(); ++b) {
        if (!blockWanted[b]) continue;
        covered = lastInBlock[b] + 1;
        AddPass(layout, covered, static_cast<int>(b), &plan);
    }
    // Chosen entries without data after the last chosen one with data.
    if (lastWanted + 1 > covered) AddPass(layout, lastWanted + 1, ReadPlan::kNone, &plan);
    return plan;
}

}  // namespace extract
