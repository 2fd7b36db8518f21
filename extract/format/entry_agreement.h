#pragma once
#include <cstddef>

#include "extract/entries/entry_info.h"
#include "extract/format/block_layout.h"

namespace extract {

// True when `entry`, as libarchive hands it out at archive position `index`, is the entry our
// header reader listed there: the same stored path, the same kind as far as folders and links go,
// and (but for a link, whose data libarchive keeps as its target) the same size. The two readers
// parse the same header; where they differ, neither can be trusted with what is written.
bool EntryAgrees(const BlockLayout& layout, std::size_t index, const EntryInfo& entry);

}  // namespace extract
