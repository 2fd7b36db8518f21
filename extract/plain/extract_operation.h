#pragma once
#include <set>
#include <string>

#include "extract/entries/entry_info.h"
#include "extract/entries/open_callback.h"

namespace extract {

class ArchiveSource;
class CQm7zEctractCallback;
struct SevenZipHeaders;
class ProgressPacer;
class SevenZipReader;

enum class OperationStatus {
    kOk,
    kFailed,   // not a 7z archive, no output folder, or an entry stopped the extraction
    kFatal,    // the archive file itself cannot be read
    kNoSpace,  // unpacked, the archive would not fit in the free space of the output folder
};

// Extracts every entry of `archivePath` under `outputFolder` (which ends with '/'), creating
// the folder when needed. `ui` hears the archive-level failures and supplies the receiver.
// `headers` are the archive's as our reader read them for this extraction, null where they did
// not parse: then one pass of libarchive alone does the work; else every entry libarchive hands
// out must agree with them or the archive counts as damaged.
// With `source`, the entries are read through one reader from `source`, an archive holding the
// same entries as `archivePath` (which still gives their sizes).
OperationStatus RunExtractOperation(const std::string& archivePath, const std::string& outputFolder,
                                    CQm7zOpenCallBack& ui, const SevenZipHeaders* headers,
                                    const std::set<std::string>* only = nullptr, ArchiveSource* source = nullptr);

// Runs one entry through the callback, its data read from `reader` and counted in `pacer`;
// false when the extraction has to stop. An entry not in `only` (when given) is skipped.
bool ExtractEntry(SevenZipReader& reader, const EntryInfo& entry, CQm7zEctractCallback& callback, ProgressPacer& pacer,
                  CQm7zOpenCallBack& ui, const std::set<std::string>* only = nullptr);

// Reports an entry libarchive handed out that the headers do not list as it is, as a damaged archive.
void ReportDisagreement(CQm7zOpenCallBack& ui, const std::string& archivePath);

// A failure of reading the archive: the disk's when the system refused the read, else the archive's.
void ReadFailure(const SevenZipReader& reader, CQm7zOpenCallBack& ui, const std::string& subject,
                 const std::string& reason);

// Hands the cause `callback` recorded for its last refusal to `ui`, or `otherwise` as the archive's.
void ReportEntryFailure(const CQm7zEctractCallback& callback, CQm7zOpenCallBack& ui, const char* otherwise);

}  // namespace extract
