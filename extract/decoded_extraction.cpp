#include "extract/decoded_extraction.h"

#include <optional>
#include <string>

#include "extract/block_layout.h"
#include "extract/extract7z.h"
#include "extract/extract_operation.h"
#include "extract/open_callback.h"
#include "extract/seven_zip_reader.h"
#include "extract/stored_copy.h"
#include "platform/debug_log.h"

namespace extract {
namespace {

constexpr int kResultOk = 0;
constexpr int kResultNoArchivePath = 1;
constexpr int kResultFailed = 4;
constexpr int kResultFatal = 6;

int Extract(const char* outputFolder, const char* archivePath, DecodedBlocks& decoded, ISevenZipCallback* receiver) {
    if (!SevenZipFormatAvailable()) {
        return kResultFatal;
    }
    const std::optional<SevenZipHeaders> headers = ReadSevenZipHeaders(archivePath);
    if (!headers || !BlocksAreDecodable(*headers)) {
        return kExtractNotDecodable;
    }
    std::string folder = outputFolder != nullptr ? outputFolder : "";
    CQm7zOpenCallBack ui(receiver);
    // An empty folder would mean the file system's root: never extract there.
    if (folder.empty()) {
        ui.ReportError("(no output folder)", "can not create the output folder");
        return kResultFailed;
    }
    if (folder.back() != '/') {
        folder += '/';
    }
    // libarchive reads a copy of the archive with every block stored, whose bytes are the decoded
    // ones: every rule of the extraction holds as for the archive itself.
    StoredCopy copy(*headers, decoded);
    const OperationStatus status = RunExtractOperation(archivePath, folder, ui, nullptr, &copy);
    // libarchive names only the entry it was reading; the cause is the decoded bytes'.
    if (!copy.Error().empty()) {
        ui.ReportError(archivePath, copy.Error());
    }
    switch (status) {
    case OperationStatus::kOk:
        break;
    case OperationStatus::kFailed:
        return kResultFailed;
    case OperationStatus::kNoSpace:
        return kExtractNoSpace;
    case OperationStatus::kFatal:
        return kResultFatal;
    }
    // A block none of whose bytes were read (nothing was written from it) is still checked, so
    // that a decoder that read the archive differently never goes for a success.
    if (!copy.CheckAllBlocks()) {
        ui.ReportError(archivePath, copy.Error());
        return kResultFailed;
    }
    return kResultOk;
}

}  // namespace

int Extract7zDecoded(const char* outputFolder, const char* archivePath, DecodedBlocks& decoded,
                     ISevenZipCallback* receiver) {
    if (archivePath == nullptr) {
        return kResultNoArchivePath;
    }
    platform::DebugOutput("qm7z----------------+1");
    platform::DebugOutput(archivePath);
    int result = kResultFatal;
    try {
        result = Extract(outputFolder, archivePath, decoded, receiver);
    } catch (...) {
        result = kResultFatal;  // nothing thrown below may cross this boundary
    }
    return result;
}

}  // namespace extract
