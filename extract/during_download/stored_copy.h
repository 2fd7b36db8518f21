#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/format/archive_source.h"
#include "extract/format/block_layout.h"
#include "extract/decode/decoded_blocks.h"

namespace extract {

// True when every block of `headers` is one LZMA2 coder fed by one packed stream, the packed
// streams lying one after the other from the first byte after the start header, in block order:
// the blocks a decoder ahead of the extraction decodes.
bool BlocksAreDecodable(const SevenZipHeaders& headers);

// A 7z archive holding the same entries as the one `headers` come from, but with every block
// stored (the "copy" method) instead of packed: its start header and header are made here and
// its blocks' bytes are read from `decoded`. Before bytes past a block's end are served, the
// block is checked against the headers (where it was packed, how large packed and unpacked):
// bytes from a decoder that read the archive differently are never served as good.
class StoredCopy final : public ArchiveSource {
public:
    // `headers` must be decodable (BlocksAreDecodable); `decoded` must outlive the copy.
    StoredCopy(const SevenZipHeaders& headers, DecodedBlocks& decoded);

    std::uint64_t Size() const override;
    bool Read(std::uint64_t offset, std::size_t wanted, const void** data, std::size_t* size) override;
    std::string Error() const override { return error_; }

    // Checks the blocks not checked yet; false at the first that differs or never comes.
    bool CheckAllBlocks();

private:
    bool CheckBlocksEndingBy(std::uint64_t end);

    DecodedBlocks& decoded_;
    std::vector<std::uint8_t> start_;   // the start header
    std::vector<std::uint8_t> header_;  // the header after the blocks
    std::vector<DecodedBlocks::Block> expected_;
    std::vector<std::uint64_t> blockEnds_;  // in decoded bytes
    std::uint64_t dataSize_ = 0;
    std::size_t checked_ = 0;  // blocks before this one agree with the headers
    std::vector<std::uint8_t> buffer_;
    std::string error_;
};

}  // namespace extract
