#include "extract/extract7z.h"

#include <optional>
#include <string>

#include "extract/plain/extract_operation.h"
#include "extract/entries/open_callback.h"
#include "extract/plain/parallel_stream_extraction.h"
#include "extract/format/seven_zip_reader.h"
#include "platform/debug_log.h"

namespace extract {

namespace {

// `headers` null: none read, or damaged when `damaged`.
int Extract(const char* outputFolder, const char* archivePath, const SevenZipHeaders* headers, bool damaged,
            const std::set<std::string>* only, ArchiveSource* source, CQm7zOpenCallBack& ui) {
    if (!SevenZipFormatAvailable()) {
        ui.ReportError(archivePath, "no 7z support in the archive library");
        return kExtractFatal;
    }
    // libarchive does not check every digest of the headers; what one of them disowns is not read.
    if (damaged) {
        ui.ReportError(archivePath, "the archive's headers do not match their digests");
        return kExtractFailed;
    }
    std::string folder = outputFolder != nullptr ? outputFolder : "";
    // An empty folder would mean the file system's root: never extract there.
    if (folder.empty()) {
        ui.ReportError("(no output folder)", "can not create the output folder");
        return kExtractFailed;
    }
    if (folder.back() != '/') {
        folder += '/';
    }
    switch (RunExtractOperation(archivePath, folder, ui, headers, only, source)) {
        case OperationStatus::kOk: return kExtractOk;
        case OperationStatus::kFailed: return kExtractFailed;
        case OperationStatus::kNoSpace: return kExtractNoSpace;
        case OperationStatus::kFatal: break;
    }
    return kExtractFatal;
}

// Logs the extraction's start and keeps anything thrown inside from crossing the library's edge.
int Guarded(const char* outputFolder, const char* archivePath, const SevenZipHeaders* headers, bool damaged,
            ISevenZipCallback* receiver, const std::set<std::string>* only, ArchiveSource* source,
            ExtractFailure* failure) {
    if (archivePath == nullptr) {
        if (failure != nullptr) *failure = {FailureKind::kArchive, {}, 0, "no archive named"};
        return kExtractNoArchivePath;
    }
    platform::DebugOutput("qm7z----------------+1");
    platform::DebugOutput(archivePath);
    int result = kExtractFatal;
    CQm7zOpenCallBack ui(receiver);
    try {
        result = Extract(outputFolder, archivePath, headers, damaged, only, source, ui);
    } catch (...) {
        result = kExtractFatal;  // nothing thrown below may cross this boundary
        ui.ReportError(archivePath, "unexpected failure");
    }
    if (failure != nullptr) {
        *failure = result == kExtractOk ? ExtractFailure{} : ui.Failure();
        if (result != kExtractOk && failure->kind == FailureKind::kNone) {
            *failure = {FailureKind::kArchive, archivePath, 0, "the archive could not be extracted"};
        }
    }
    return result;
}

// The headers of the archive at `archivePath`, read once for the extraction about to start.
ArchiveHeaders HeadersOf(const char* archivePath) {
    if (archivePath == nullptr) return {};
    try {
        return ReadArchiveHeaders(archivePath);
    } catch (...) {
        return {};  // the single pass has the last word
    }
}

}  // namespace

int Extract7z(const char* outputFolder, const char* archivePath, const ArchiveHeaders& headers,
              ISevenZipCallback* receiver, ExtractFailure* failure) {
    // One stream whose dictionary is reset on the way is decoded on every core.
    if (headers.headers) {
        if (const std::optional<int> result =
                ExtractResetStreamInParallel(outputFolder, archivePath, *headers.headers, receiver, failure)) {
            return *result;
        }
    }
    return Guarded(outputFolder, archivePath, headers.headers ? &*headers.headers : nullptr, headers.damaged, receiver,
                   nullptr, nullptr, failure);
}

int Extract7z(const char* outputFolder, const char* archivePath, ISevenZipCallback* receiver, ExtractFailure* failure) {
    return Extract7z(outputFolder, archivePath, HeadersOf(archivePath), receiver, failure);
}

int Extract7zEntries(const char* outputFolder, const char* archivePath, ISevenZipCallback* receiver,
                     const std::set<std::string>* only, ExtractFailure* failure) {
    return Extract7zEntries(outputFolder, archivePath, HeadersOf(archivePath), receiver, only, failure);
}

int Extract7zEntries(const char* outputFolder, const char* archivePath, const ArchiveHeaders& headers,
                     ISevenZipCallback* receiver, const std::set<std::string>* only, ExtractFailure* failure) {
    return Guarded(outputFolder, archivePath, headers.headers ? &*headers.headers : nullptr, headers.damaged, receiver,
                   only, nullptr, failure);
}

int Extract7zFromSource(const char* outputFolder, const char* archivePath, const SevenZipHeaders& headers,
                        ISevenZipCallback* receiver, ArchiveSource& source, ExtractFailure* failure) {
    return Guarded(outputFolder, archivePath, &headers, false, receiver, nullptr, &source, failure);
}

}  // namespace extract
