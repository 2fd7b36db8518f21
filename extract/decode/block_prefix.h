#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/format/block_layout.h"

namespace extract {

// Counts what the packed bytes of one LZMA2 block, from its start, unpack to, as they come: how
// much of a block has to be fetched to read its first bytes. The unpacked bytes are dropped.
class BlockPrefix {
public:
    // False from Feed when `folder` is not one LZMA2 coder (nothing can be counted then).
    explicit BlockPrefix(const SevenZipFolder& folder);
    ~BlockPrefix();
    BlockPrefix(const BlockPrefix&) = delete;
    BlockPrefix& operator=(const BlockPrefix&) = delete;

    // Unpacks the next packed bytes; false when they are not a valid continuation.
    bool Feed(const std::uint8_t* data, std::size_t size);
    std::uint64_t Unpacked() const { return unpacked_; }
    bool Ended() const { return ended_; }

    // True when `folder` is one LZMA2 coder fed by one packed stream.
    static bool Countable(const SevenZipFolder& folder);

private:
    struct Stream;
    Stream* stream_ = nullptr;
    std::vector<std::uint8_t> scratch_;
    std::uint64_t unpacked_ = 0;
    bool ended_ = false;
};

}  // namespace extract
