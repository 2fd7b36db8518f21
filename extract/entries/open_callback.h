#pragma once
#include <cstdint>
#include <string>

#include "extract/entries/call_result.h"
#include "extract/entries/extract_failure.h"
#include "extract/seven_zip_callback.h"

namespace extract {

// The archive-level callback of one extraction: it carries the caller's receiver to the
// entry level and prints and counts the failures that concern the archive as a whole.
// A plain class that the libarchive reading loop talks to, not a subclass of a library's
// console callback: the loop reports to it what goes wrong with the archive as a whole.
// One archive per extraction; no password is ever defined, so encrypted entries cannot be
// extracted. Its progress pair forwards to the receiver like the entry level's, but an
// extraction of one archive raises only the entry-level pair: that is where unpacked bytes
// are counted.
class CQm7zOpenCallBack {
public:
    explicit CQm7zOpenCallBack(ISevenZipCallback* receiver);

    CallResult SetTotal(std::uint64_t total);
    CallResult SetCompleted(const std::uint64_t* completed);

    ISevenZipCallback* Receiver() const { return receiver_; }

    // Prints "ERROR: <subject> : <reason>" to the debug log and counts it; the first failure
    // heard, unless one was recorded before, is taken for the archive's.
    void ReportError(const std::string& subject, const std::string& reason);
    // Logs a failure whose kind is known; the first one recorded is the extraction's cause.
    void ReportFailure(const ExtractFailure& failure);
    // Takes a cause already logged elsewhere (another thread's), when none was recorded before.
    void RecordFailure(const ExtractFailure& failure);
    std::uint64_t ErrorCount() const { return errors_; }
    const ExtractFailure& Failure() const { return failure_; }

private:
    ISevenZipCallback* receiver_;
    std::uint64_t errors_ = 0;
    ExtractFailure failure_;
};

}  // namespace extract
