#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace extract {

enum class EntryKind { kFile, kFolder, kSymlink, kHardlink, kOther };

// The properties of one archive entry that the extraction decides on.
struct EntryInfo {
    // Stored name as UTF-8; nullopt for a nameless entry.
    std::optional<std::string> name;
    // False when the archive holds a name that cannot be decoded.
    bool nameReadable = true;
    EntryKind kind = EntryKind::kFile;
    // Permission bits from the entry's attributes, when the archive defines them.
    std::optional<std::uint32_t> permissions;
    std::optional<timespec> modified;
    std::uint64_t size = 0;
    // Symbolic-link text, or the stored path a hard link refers to.
    std::string linkTarget;
    bool encrypted = false;
};

}  // namespace extract
