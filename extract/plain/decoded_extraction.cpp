#include "extract/plain/decoded_extraction.h"

#include <optional>

#include "extract/format/block_layout.h"
#include "extract/extract7z.h"
#include "extract/entries/open_callback.h"
#include "extract/during_download/stored_copy.h"

namespace extract {
namespace {

int Extract(const char* outputFolder, const char* archivePath, const SevenZipHeaders* headers, DecodedBlocks& decoded,
            ISevenZipCallback* receiver, ExtractFailure& failure) {
    if (headers == nullptr || !BlocksAreDecodable(*headers)) {
        failure = {FailureKind::kArchive, archivePath, 0, "its blocks cannot be taken from the decoder"};
        return kExtractNotDecodable;
    }
    // libarchive reads a copy of the archive with every block stored, whose bytes are the decoded
    // ones: every rule of the extraction holds as for the archive itself.
    StoredCopy copy(*headers, decoded);
    int result = Extract7zFromSource(outputFolder, archivePath, *headers, receiver, copy, &failure);
    CQm7zOpenCallBack ui(receiver);
    if (!copy.Error().empty()) {
        // libarchive names only the entry it was reading; the cause is the decoded bytes'.
        ui.ReportError(archivePath, copy.Error());
        failure = ui.Failure();
    } else if (result == kExtractOk && !copy.CheckAllBlocks()) {
        // A block none of whose bytes were read is still checked, so that a decoder that read
        // the archive differently never goes for a success.
        ui.ReportError(archivePath, copy.Error());
        failure = ui.Failure();
        result = kExtractFailed;
    }
    return result;
}

// Keeps anything thrown inside from crossing the library's edge.
int Guarded(const char* outputFolder, const char* archivePath, const SevenZipHeaders* headers, DecodedBlocks& decoded,
            ISevenZipCallback* receiver, ExtractFailure* failure) {
    ExtractFailure why;
    int result = kExtractNoArchivePath;
    if (archivePath == nullptr) {
        why = {FailureKind::kArchive, {}, 0, "no archive named"};
    } else {
        try {
            std::optional<SevenZipHeaders> read;
            if (headers == nullptr) {
                read = ReadArchiveHeaders(archivePath).headers;
                headers = read ? &*read : nullptr;
            }
            result = Extract(outputFolder, archivePath, headers, decoded, receiver, why);
        } catch (...) {
            result = kExtractFatal;  // nothing thrown below may cross this boundary
            why = {FailureKind::kArchive, archivePath, 0, "unexpected failure"};
        }
    }
    if (failure != nullptr) *failure = result == kExtractOk ? ExtractFailure{} : why;
    return result;
}

}  // namespace

int Extract7zDecoded(const char* outputFolder, const char* archivePath, const SevenZipHeaders& headers,
                     DecodedBlocks& decoded, ISevenZipCallback* receiver, ExtractFailure* failure) {
    return Guarded(outputFolder, archivePath, &headers, decoded, receiver, failure);
}

int Extract7zDecoded(const char* outputFolder, const char* archivePath, DecodedBlocks& decoded,
                     ISevenZipCallback* receiver, ExtractFailure* failure) {
    return Guarded(outputFolder, archivePath, nullptr, decoded, receiver, failure);
}

}  // namespace extract
