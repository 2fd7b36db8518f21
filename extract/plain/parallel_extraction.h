#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "extract/format/block_layout.h"
#include "extract/plain/extract_operation.h"
#include "extract/entries/open_callback.h"

namespace extract {

// Extracts an archive of several solid blocks on several threads, each decoding its own blocks
// through its own reader, entries landing in any order. Folders and other entries without data
// come first, in archive order. `layout` is the archive's as our header reader gave it; every
// entry a reader meets must agree with it, or the archive counts as damaged. Every entry goes
// through the same per-entry rules as the one-pass extraction; after an entry fails, the entries
// before it in the archive still go out and no thread starts one after it.
// `ui`'s receiver is only ever called on the calling thread, with progress rising to `total`.
// None, with nothing done, when the archive has fewer than two blocks worth a thread or this
// machine has one core: the caller then extracts in one pass.
std::optional<OperationStatus> ExtractBlocksInParallel(const std::string& archivePath, const std::string& outputFolder,
                                                       std::uint64_t total, const BlockLayout& layout,
                                                       CQm7zOpenCallBack& ui);

}  // namespace extract
