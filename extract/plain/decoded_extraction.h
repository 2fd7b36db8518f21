#pragma once
#include "extract/decode/decoded_blocks.h"
#include "extract/entries/extract_failure.h"
#include "extract/format/block_layout.h"
#include "extract/seven_zip_callback.h"

namespace extract {

// Returned when the archive's blocks are not all of the kind `decoded` can stand for (a single
// LZMA2 coder each, packed one after the other from the start): nothing was written.
constexpr int kExtractNotDecodable = 7;

// Extracts every entry of the 7z archive at `archivePath` into `outputFolder`, as Extract7z does
// (the same rules, refusals, progress and results), taking the unpacked bytes of its blocks from
// `decoded` instead of decoding them. `headers` are the archive's, read once for this extraction;
// every entry's data is still checked against the digest they give. Results as Extract7z, and
// kExtractNotDecodable; `failure` as Extract7z's.
int Extract7zDecoded(const char* outputFolder, const char* archivePath, const SevenZipHeaders& headers,
                     DecodedBlocks& decoded, ISevenZipCallback* receiver, ExtractFailure* failure = nullptr);

// The same, the headers read here from `archivePath`.
int Extract7zDecoded(const char* outputFolder, const char* archivePath, DecodedBlocks& decoded,
                     ISevenZipCallback* receiver, ExtractFailure* failure = nullptr);

}  // namespace extract
