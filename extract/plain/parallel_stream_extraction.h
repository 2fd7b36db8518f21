#pragma once
#include <optional>

#include "extract/entries/extract_failure.h"
#include "extract/format/block_layout.h"
#include "extract/seven_zip_callback.h"

namespace extract {

// Extracts a 7z archive of one LZMA2 block whose stream resets its dictionary on the way (as
// 7-Zip writes with many threads) with the stream decoded on every core, the entries written as
// Extract7z writes them (Extract7zDecoded), `headers` being the archive's as read for this
// extraction. Results and `failure` as Extract7z's. None, with
// nothing done, where that does not apply (several blocks, other methods, a stream without
// resets, one core) or where the decoding failed: the caller then extracts as usual, and that
// pass has the last word on the archive.
std::optional<int> ExtractResetStreamInParallel(const char* outputFolder, const char* archivePath,
                                                const SevenZipHeaders& headers, ISevenZipCallback* receiver,
                                                ExtractFailure* failure);

}  // namespace extract
