#pragma once
#include <cstdint>
#include <optional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "extract/entries/call_result.h"
#include "extract/entries/entry_info.h"
#include "extract/entries/extract_failure.h"
#include "extract/entries/output_file.h"
#include "extract/entries/pending_links.h"
#include "extract/entries/written_entry.h"
#include "extract/seven_zip_callback.h"
#include "platform/beneath.h"

namespace extract {

// The entry-level callback: decides, entry by entry, what is created on disk and how.
// It adapts libarchive's reading loop (extract_operation.cpp) instead of deriving from an
// archive library's callback classes: the loop calls GetStream, PrepareOperation, writes the
// entry's data blocks into Stream(), then calls SetOperationResult; the entry's properties
// come in as an EntryInfo rather than being asked for one by one.
class CQm7zEctractCallback {
public:
    // `outputFolder` ends with '/' and exists.
    CQm7zEctractCallback(std::string outputFolder, ISevenZipCallback* receiver);

    CallResult SetTotal(std::uint64_t total);
    CallResult SetCompleted(const std::uint64_t* completed);
    CallResult GetStream(const EntryInfo& entry, AskMode mode);
    void PrepareOperation(AskMode mode);
    CallResult SetOperationResult(OperationResult result);
    // Makes the links of the archive once every other entry is written; kOk when all were made.
    CallResult MakeLinks();
    // Hands the links seen so far to another callback, so that links met by several readers of
    // one archive are judged and made together.
    std::vector<PendingLink> TakeLinks() { return std::exchange(links_, {}); }
    void AddLinks(std::vector<PendingLink> links) {
        links_.insert(links_.end(), std::make_move_iterator(links.begin()), std::make_move_iterator(links.end()));
    }
    // Hands `path` to the receiver: false when there is no path or no receiver.
    bool FileExtracted(const char* path);

    // The file the current entry's data goes to; null when there is none.
    OutputFile* Stream() { return stream_.IsOpen() ? &stream_ : nullptr; }
    const std::string& StoredPath() const { return storedPath_; }
    std::uint64_t ErrorCount() const { return errors_; }
    // Why the last call that stopped the extraction did so (kNone when it was the archive's data:
    // the reading loop knows that cause).
    const ExtractFailure& Failure() const { return failure_; }

private:
    CallResult Refuse(const char* why);
    // The system refused to make `path` (a full path) with `error`: the disk's cause, not the archive's.
    CallResult DiskFailure(const std::string& path, int error, CallResult answer = CallResult::kAbort);
    CallResult MakeFolder(platform::BeneathEntry at, unsigned permissions);
    CallResult MakeFile(platform::BeneathEntry at);
    // Hands what the finished entry made to the receiver.
    void Record();

    std::string outputFolder_;
    // Every entry is made below this handle, never through a link.
    platform::UniqueFd root_;
    std::vector<PendingLink> links_;
    std::string storedPath_;
    std::string operationLine_;  // "Extracting  <path>" until the entry's result ends it
    std::string fullPath_;
    EntryInfo entry_;
    bool extractMode_ = false;
    bool written_ = false;  // something was created for the current entry
    OutputFile stream_;
    std::optional<WrittenEntry> made_;
    std::optional<std::uint32_t> digest_;
    std::uint64_t errors_ = 0;
    ExtractFailure failure_;
    ISevenZipCallback* receiver_;
};

}  // namespace extract
