/*
 * Checks an entry as libarchive reports it against the header reader's listing at the same archive
 * position.
 */
#include "extract/format/entry_agreement.h"

#include "extract/entries/entry_path.h"

namespace extract {

bool EntryAgrees(const BlockLayout& layout, std::size_t index, const EntryInfo& entry) {
    // Only entryNames is bounds-checked, so the other per-entry vectors must be at least as long.
    if (index >= layout.entryNames.size()) return false;
    if (StoredPath(entry.name.value_or("")) != StoredPath(layout.entryNames[index])) return false;
    const bool link = layout.entryIsLink[index];
    if (link != (entry.kind == EntryKind::kSymlink)) return false;
    if (layout.entryIsFolder[index] != (entry.kind == EntryKind::kFolder)) return false;
    return link || entry.size == layout.entrySizes[index];
}

}  // namespace extract
