#include "extract/decoded_extraction.h"

#include <optional>

#include "extract/block_layout.h"
#include "extract/extract7z.h"
#include "extract/open_callback.h"
#include "extract/stored_copy.h"

namespace extract {
namespace {

constexpr int kResultOk = 0;
constexpr int kResultNoArchivePath = 1;
constexpr int kResultFailed = 4;
constexpr int kResultFatal = 6;

int Extract(const char* outputFolder, const char* archivePath, DecodedBlocks& decoded, ISevenZipCallback* receiver) {
    const std::optional<SevenZipHeaders> headers = ReadSevenZipHeaders(archivePath);
    if (!headers || !BlocksAreDecodable(*headers)) {
        return kExtractNotDecodable;
    }
    // libarchive reads a copy of the archive with every block stored, whose bytes are the decoded
    // ones: every rule of the extraction holds as for the archive itself.
    StoredCopy copy(*headers, decoded);
    int result = Extract7zFromSource(outputFolder, archivePath, receiver, copy);
    CQm7zOpenCallBack ui(receiver);
    if (!copy.Error().empty()) {
        // libarchive names only the entry it was reading; the cause is the decoded bytes'.
        ui.ReportError(archivePath, copy.Error());
    } else if (result == kResultOk && !copy.CheckAllBlocks()) {
        // A block none of whose bytes were read is still checked, so that a decoder that read
        // the archive differently never goes for a success.
        ui.ReportError(archivePath, copy.Error());
        result = kResultFailed;
    }
    return result;
}

}  // namespace

int Extract7zDecoded(const char* outputFolder, const char* archivePath, DecodedBlocks& decoded,
                     ISevenZipCallback* receiver) {
    if (archivePath == nullptr) {
        return kResultNoArchivePath;
    }
    try {
        return Extract(outputFolder, archivePath, decoded, receiver);
    } catch (...) {
        return kResultFatal;  // nothing thrown below may cross this boundary
    }
}

}  // namespace extract
