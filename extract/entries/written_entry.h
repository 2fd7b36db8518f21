#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "extract/entries/entry_info.h"

namespace extract {

// What the extraction made for one entry, as it stands on disk when the entry is done.
struct WrittenEntry {
    EntryKind kind = EntryKind::kFile;
    std::string path;  // stored path, relative to the output folder
    std::uint64_t size = 0;
    std::uint32_t mode = 0;  // permission bits after the umask
    timespec modified{};
    std::uint32_t digest = 0;  // files: FileDigest of the bytes as they were written
    std::string linkTarget;    // links: what the archive gives
};

}  // namespace extract
