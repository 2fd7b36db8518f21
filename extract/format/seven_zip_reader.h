#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <locale.h>

#include "extract/entries/call_result.h"
#include "extract/entries/entry_info.h"

struct archive;

namespace extract {

class ArchiveSource;
struct SourcePosition;

// True when the archive library can read the 7z format at all.
bool SevenZipFormatAvailable();

enum class OpenStatus {
    kOk,
    kUnreadable,   // missing, not a regular file, or the system refused to read it
    kNotSevenZip,  // readable, but not an archive we can open as 7z
};

// Reads one 7z archive entry by entry over libarchive. libarchive only reads here:
// what is created on disk is decided by the extraction callbacks.
class SevenZipReader {
public:
    enum class Next { kEntry, kEnd, kError };
    enum class Block { kData, kEnd, kError };

    SevenZipReader();
    ~SevenZipReader();
    SevenZipReader(const SevenZipReader&) = delete;
    SevenZipReader& operator=(const SevenZipReader&) = delete;

    OpenStatus Open(const std::string& path);
    // Reads the archive from `source`, which must outlive the reader.
    OpenStatus Open(ArchiveSource& source);
    Next NextEntry(EntryInfo& entry);
    // The next piece of the current entry's data; on kError `result` says what went wrong.
    Block ReadBlock(const void** data, std::size_t* size, std::uint64_t* offset, OperationResult* result);
    std::string Error() const;
    // The errno of a read the system refused (0 when the failure was the archive's content).
    int SystemError() const;

private:
    OpenStatus Opened(int result);

    locale_t utf8_ = nullptr;
    locale_t previous_ = nullptr;
    struct archive* archive_ = nullptr;
    int openErrno_ = 0;                         // why the archive file could not be opened
    std::unique_ptr<SourcePosition> position_;  // where libarchive stands in a source it reads
};

// Sums the unpacked size of every file in the archive by reading its headers only.
// `systemError`, when given, gets SystemError() of a failure.
OpenStatus ScanUnpackedSize(const std::string& path, std::uint64_t* total, std::string* error,
                            int* systemError = nullptr);

}  // namespace extract
