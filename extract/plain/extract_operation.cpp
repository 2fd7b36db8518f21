#include "extract/plain/extract_operation.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

#include <filesystem>
#include <optional>

#include "extract/format/block_layout.h"
#include "extract/entries/entry_path.h"
#include "extract/entries/extract_callback.h"
#include "extract/format/entry_agreement.h"
#include "extract/plain/parallel_extraction.h"
#include "extract/progress_pacer.h"
#include "extract/format/read_plan.h"
#include "extract/format/seven_zip_reader.h"

namespace extract {
namespace {

// Bytes the user may still write on the filesystem of `folder` (blocks reserved for root left
// out); nothing when it cannot be read.
std::optional<std::uint64_t> AvailableBytes(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// What writing the entries (those in `only`, when given) adds to the disk: each file's size less
// the size of the file it replaces. Links and folders take no room worth counting.
std::uint64_t BytesAdded(const BlockLayout& layout, const std::string& outputFolder,
                         const std::set<std::string>* only) {
    std::uint64_t added = 0;
    for (std::size_t i = 0; i < layout.entryNames.size(); ++i) {
        if (layout.entryIsLink[i] || layout.entrySizes[i] == 0) continue;
        const std::string stored = StoredPath(layout.entryNames[i]);
        if (only != nullptr && only->count(stored) == 0) continue;
        struct stat st {};
        std::uint64_t replaced = 0;
        if (IsContainedPath(stored) && ::lstat((outputFolder + stored).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            replaced = static_cast<std::uint64_t>(st.st_size);
        }
        added += layout.entrySizes[i] - std::min(layout.entrySizes[i], replaced);
    }
    return added;
}

// Reads the current entry's data and drops it.
bool DropData(SevenZipReader& reader) {
    const void* data = nullptr;
    std::size_t size = 0;
    std::uint64_t offset = 0;
    OperationResult result = OperationResult::kOk;
    for (;;) {
        switch (reader.ReadBlock(&data, &size, &offset, &result)) {
            case SevenZipReader::Block::kEnd: return true;
            case SevenZipReader::Block::kError: return false;
            case SevenZipReader::Block::kData: break;
        }
    }
}

OperationStatus FromOpen(OpenStatus status) {
    return status == OpenStatus::kUnreadable ? OperationStatus::kFatal : OperationStatus::kFailed;
}

// Moves the current entry's data into its file, reporting progress as bytes are written.
OperationResult CopyData(SevenZipReader& reader, CQm7zEctractCallback& callback, ProgressPacer& pacer) {
    OutputFile* file = callback.Stream();
    const void* data = nullptr;
    std::size_t size = 0;
    std::uint64_t offset = 0;
    OperationResult result = OperationResult::kOk;
    for (;;) {
        switch (reader.ReadBlock(&data, &size, &offset, &result)) {
            case SevenZipReader::Block::kEnd: return OperationResult::kOk;
            case SevenZipReader::Block::kError: return result;
            case SevenZipReader::Block::kData: break;
        }
        if (!file->WriteAt(data, size, offset)) {
            return OperationResult::kWriteError;
        }
        if (pacer.Add(size)) {
            callback.SetCompleted(&pacer.Done());
            pacer.Reported();
        }
    }
}

// `total`: the bytes written; `added`: what they take beyond the files they replace.
bool NeededRoomIsFree(const std::string& archivePath, const std::string& outputFolder, std::uint64_t total,
                      std::uint64_t added, CQm7zOpenCallBack& ui) {
    std::optional<std::uint64_t> available = AvailableBytes(outputFolder);
    if (available && added > *available) {
        const std::string more = added < total ? " (" + std::to_string(added) + " more than what it replaces)" : "";
        ui.ReportFailure({FailureKind::kNoSpace, archivePath, ENOSPC,
                          "unpacks to " + std::to_string(total) + " bytes" + more + ", only " +
                              std::to_string(*available) + " bytes free in " + outputFolder});
        return false;
    }
    return true;
}

// One pass of a reader over the archive: its entries up to `end`, writing the chosen ones.
// Entries of blocks before `firstDecoded` are skipped before anything is decoded, which
// libarchive does without reading them; every entry with data from that block on is decoded
// (libarchive loses a block's end when it later decodes past a skip of it that ended on a
// 64 KiB boundary). Only blocks [firstDecoded, last entry's] are read, the last up to `end`.
bool ReadPass(const std::string& archivePath, const BlockLayout& layout, const ReadPlan::Pass& pass,
              const std::vector<bool>& wanted, std::size_t begin, CQm7zEctractCallback& callback, ProgressPacer& pacer,
              CQm7zOpenCallBack& ui, const std::set<std::string>& only) {
    SevenZipReader reader;
    if (reader.Open(archivePath) != OpenStatus::kOk) {
        ReadFailure(reader, ui, archivePath, reader.Error());
        return false;
    }
    EntryInfo entry;
    for (std::size_t i = 0; i < pass.end; ++i) {
        const SevenZipReader::Next next = reader.NextEntry(entry);
        if (next != SevenZipReader::Next::kEntry) {
            ReadFailure(reader, ui, archivePath,
                        next == SevenZipReader::Next::kEnd ? "the archive ends early" : reader.Error());
            return false;
        }
        // The headers read here and libarchive must agree on every entry, or nothing is trusted.
        if (!EntryAgrees(layout, i, entry)) {
            ReportDisagreement(ui, archivePath);
            return false;
        }
        const int block = layout.entryBlocks[i];
        if (wanted[i] && i >= begin) {
            if (!ExtractEntry(reader, entry, callback, pacer, ui, &only)) return false;
        } else if (pass.firstDecoded != ReadPlan::kNone && block >= pass.firstDecoded && !layout.entryIsLink[i] &&
                   !DropData(reader)) {
            ReadFailure(reader, ui, StoredPath(entry.name.value_or("")), reader.Error());
            return false;
        }
    }
    return true;
}

// After the entries: the links (made last), then the last count, always reported; after a
// success it is the total.
OperationStatus FinishEntries(bool ok, CQm7zEctractCallback& callback, CQm7zOpenCallBack& ui, ProgressPacer& pacer) {
    if (ok && callback.MakeLinks() != CallResult::kOk) {
        ReportEntryFailure(callback, ui, "the link cannot be made");
        ok = false;
    }
    if (pacer.Pending()) {
        callback.SetCompleted(&pacer.Done());
        pacer.Reported();
    }
    return ok ? OperationStatus::kOk : OperationStatus::kFailed;
}

OperationStatus ExtractSelected(const std::string& archivePath, const std::string& outputFolder, CQm7zOpenCallBack& ui,
                                const std::set<std::string>& only, const BlockLayout& layout) {
    const ReadPlan plan = PlanReading(layout, only);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < plan.wanted.size(); ++i) {
        if (plan.wanted[i] && !layout.entryIsLink[i]) total += layout.entrySizes[i];
    }
    std::error_code ec;
    std::filesystem::create_directories(outputFolder, ec);
    if (ec || !std::filesystem::is_directory(outputFolder, ec)) {
        ui.ReportFailure({FailureKind::kDisk, outputFolder, ec ? ec.value() : ENOTDIR,
                          "can not create the output folder: " + (ec ? ec.message() : std::string("not a folder"))});
        return OperationStatus::kFailed;
    }
    if (!NeededRoomIsFree(archivePath, outputFolder, total, BytesAdded(layout, outputFolder, &only), ui)) {
        return OperationStatus::kNoSpace;
    }
    CQm7zEctractCallback callback(outputFolder, ui.Receiver());
    callback.SetTotal(total);
    ProgressPacer pacer(total);
    bool ok = true;
    std::size_t begin = 0;
    for (const ReadPlan::Pass& pass : plan.passes) {
        ok = ReadPass(archivePath, layout, pass, plan.wanted, begin, callback, pacer, ui, only);
        if (!ok) break;
        begin = pass.end;
    }
    return FinishEntries(ok, callback, ui, pacer);
}

}  // namespace

void ReportDisagreement(CQm7zOpenCallBack& ui, const std::string& archivePath) {
    ui.ReportError(archivePath, "the archive's entries are not where its headers say");
}

void ReadFailure(const SevenZipReader& reader, CQm7zOpenCallBack& ui, const std::string& subject,
                 const std::string& reason) {
    // An archive the disk cannot read back is not a damaged one.
    if (const int error = reader.SystemError(); error != 0 && IsDiskError(error)) {
        ui.ReportFailure({FailureKind::kDisk, subject, error, reason});
    } else {
        ui.ReportError(subject, reason);
    }
}

void ReportEntryFailure(const CQm7zEctractCallback& callback, CQm7zOpenCallBack& ui, const char* otherwise) {
    if (callback.Failure().kind != FailureKind::kNone) {
        ui.ReportFailure(callback.Failure());
    } else {
        ui.ReportError(callback.StoredPath(), otherwise);
    }
}

bool ExtractEntry(SevenZipReader& reader, const EntryInfo& entry, CQm7zEctractCallback& callback, ProgressPacer& pacer,
                  CQm7zOpenCallBack& ui, const std::set<std::string>* only) {
    AskMode mode = entry.kind == EntryKind::kOther ? AskMode::kSkip : AskMode::kExtract;
    // Entries left out are not touched on disk at all (their times neither).
    if (only != nullptr && only->count(StoredPath(entry.name.value_or(""))) == 0) mode = AskMode::kSkip;
    if (callback.GetStream(entry, mode) != CallResult::kOk) {
        ReportEntryFailure(callback, ui, "the entry's properties cannot be used");
        return false;
    }
    callback.PrepareOperation(mode);
    OperationResult result = OperationResult::kOk;
    if (mode == AskMode::kExtract && entry.encrypted) {
        result = OperationResult::kWrongPassword;
    } else if (callback.Stream() != nullptr) {
        result = CopyData(reader, callback, pacer);
    }
    CallResult answer = callback.SetOperationResult(result);
    if (callback.Failure().kind != FailureKind::kNone) {
        ui.ReportFailure(callback.Failure());
    } else if (result != OperationResult::kOk) {
        ReadFailure(reader, ui, callback.StoredPath(),
                    result == OperationResult::kWrongPassword ? "encrypted entry, no password is defined"
                                                              : reader.Error());
    }
    return answer == CallResult::kOk;
}

OperationStatus RunExtractOperation(const std::string& archivePath, const std::string& outputFolder,
                                    CQm7zOpenCallBack& ui, const SevenZipHeaders* headers,
                                    const std::set<std::string>* only, ArchiveSource* source) {
    // Headers this reader cannot follow leave the chosen entries to the single pass below.
    if (only != nullptr && source == nullptr && headers != nullptr) {
        return ExtractSelected(archivePath, outputFolder, ui, *only, headers->layout);
    }
    // libarchive reads 7z entry by entry without a table of sizes, so a pass over the
    // headers alone gives the unpacked total before the first entry is written.
    std::uint64_t total = 0;
    std::string error;
    int scanError = 0;
    OpenStatus scan = ScanUnpackedSize(archivePath, &total, &error, &scanError);
    if (scan != OpenStatus::kOk) {
        if (scanError != 0 && IsDiskError(scanError)) {
            ui.ReportFailure({FailureKind::kDisk, archivePath, scanError, error});
        } else {
            ui.ReportError(archivePath, error);
        }
        return FromOpen(scan);
    }
    SevenZipReader reader;
    OpenStatus open = source != nullptr ? reader.Open(*source) : reader.Open(archivePath);
    if (open != OpenStatus::kOk) {
        ReadFailure(reader, ui, archivePath, reader.Error());
        return FromOpen(open);
    }
    std::error_code ec;
    std::filesystem::create_directories(outputFolder, ec);
    if (ec || !std::filesystem::is_directory(outputFolder, ec)) {
        ui.ReportFailure({FailureKind::kDisk, outputFolder, ec ? ec.value() : ENOTDIR,
                          "can not create the output folder: " + (ec ? ec.message() : std::string("not a folder"))});
        return OperationStatus::kFailed;
    }
    // Refused before the first byte: an archive that unpacks to more than the disk holds would
    // otherwise fill it. Files already there are replaced, so their room counts as free.
    if (!NeededRoomIsFree(archivePath, outputFolder, total,
                          headers != nullptr ? BytesAdded(headers->layout, outputFolder, nullptr) : total, ui)) {
        return OperationStatus::kNoSpace;
    }

    CQm7zEctractCallback callback(outputFolder, ui.Receiver());
    callback.SetTotal(total);
    // A chosen few entries (a repair) are found in one pass; the readers of several blocks would
    // write every entry. Those readers open the archive by its path, never `source`.
    if (only == nullptr && source == nullptr && headers != nullptr) {
        if (std::optional<OperationStatus> parallel =
                ExtractBlocksInParallel(archivePath, outputFolder, total, headers->layout, ui)) {
            return *parallel;
        }
    }
    ProgressPacer pacer(total);
    bool ok = true;
    EntryInfo entry;
    for (std::size_t index = 0;; ++index) {
        SevenZipReader::Next next = reader.NextEntry(entry);
        if (next == SevenZipReader::Next::kEnd) {
            // Fewer entries than the headers list is a disagreement too.
            if (headers != nullptr && index != headers->layout.entryNames.size()) {
                ReportDisagreement(ui, archivePath);
                ok = false;
            }
            break;
        }
        if (next == SevenZipReader::Next::kError) {
            ReadFailure(reader, ui, archivePath, reader.Error());
            ok = false;
            break;
        }
        if (headers != nullptr && !EntryAgrees(headers->layout, index, entry)) {
            ReportDisagreement(ui, archivePath);
            ok = false;
            break;
        }
        if (!ExtractEntry(reader, entry, callback, pacer, ui, only)) {
            ok = false;
            break;
        }
    }
    return FinishEntries(ok, callback, ui, pacer);
}

}  // namespace extract
