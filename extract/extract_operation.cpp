#include "extract/extract_operation.h"

#include <sys/statvfs.h>

#include <cerrno>

#include <filesystem>
#include <optional>

#include "extract/entry_path.h"
#include "extract/extract_callback.h"
#include "extract/parallel_extraction.h"
#include "extract/progress_pacer.h"
#include "extract/seven_zip_reader.h"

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

}  // namespace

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
                                    CQm7zOpenCallBack& ui, const std::set<std::string>* only, ArchiveSource* source) {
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
    // otherwise fill it.
    std::optional<std::uint64_t> available = AvailableBytes(outputFolder);
    if (available && total > *available) {
        ui.ReportFailure({FailureKind::kNoSpace, archivePath, ENOSPC,
                          "unpacks to " + std::to_string(total) + " bytes, only " + std::to_string(*available) +
                              " bytes free in " + outputFolder});
        return OperationStatus::kNoSpace;
    }

    CQm7zEctractCallback callback(outputFolder, ui.Receiver());
    callback.SetTotal(total);
    // A chosen few entries (a repair) are found in one pass; the readers of several blocks would
    // write every entry. Those readers open the archive by its path, never `source`.
    if (only == nullptr && source == nullptr) {
        if (std::optional<OperationStatus> parallel = ExtractBlocksInParallel(archivePath, outputFolder, total, ui)) {
            return *parallel;
        }
    }
    ProgressPacer pacer(total);
    bool ok = true;
    EntryInfo entry;
    for (;;) {
        SevenZipReader::Next next = reader.NextEntry(entry);
        if (next == SevenZipReader::Next::kEnd) {
            break;
        }
        if (next == SevenZipReader::Next::kError) {
            ReadFailure(reader, ui, archivePath, reader.Error());
            ok = false;
            break;
        }
        if (!ExtractEntry(reader, entry, callback, pacer, ui, only)) {
            ok = false;
            break;
        }
    }
    if (ok && callback.MakeLinks() != CallResult::kOk) {
        ReportEntryFailure(callback, ui, "the link cannot be made");
        ok = false;
    }
    // The last count is always reported; after a success it is the total.
    if (pacer.Pending()) {
        callback.SetCompleted(&pacer.Done());
        pacer.Reported();
    }
    return ok ? OperationStatus::kOk : OperationStatus::kFailed;
}

}  // namespace extract
