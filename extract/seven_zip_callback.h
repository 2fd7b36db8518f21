#pragma once
#include <cstdint>

#include "extract/entries/written_entry.h"

namespace extract {

// What the caller of Extract7z hears about an extraction. Counts are bytes of unpacked data.
class ISevenZipCallback {
public:
    virtual ~ISevenZipCallback() = default;
    virtual void SetTotal(std::uint64_t total) = 0;
    // `completed` is never null when raised.
    virtual void SetCompleted(const std::uint64_t* completed) = 0;
    virtual void Notify(std::uintptr_t value) = 0;
    // The full output path (UTF-8) of an entry that has just been written.
    virtual void FileExtracted(const char* path) = 0;
    // Every file, folder and link once it is made and closed, with what it holds.
    virtual void EntryWritten(const WrittenEntry& /*entry*/) {}
};

}  // namespace extract
