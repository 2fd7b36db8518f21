#pragma once
#include <cstddef>
#include <cstdint>

namespace extract {

// The unpacked bytes of a 7z archive's solid blocks, one block after the other in archive order,
// as a decoder makes them (it may still be running: reads wait for it).
class DecodedBlocks {
public:
    // Where one block came from and what it decoded to.
    struct Block {
        std::uint64_t packedStart = 0;   // archive offset of the block's packed stream
        std::uint64_t packedSize = 0;    // its packed bytes, end marker included
        std::uint64_t unpackedSize = 0;  // the bytes it decoded to
    };

    virtual ~DecodedBlocks() = default;

    // Copies `length` decoded bytes from `offset` (counted from the first block's first byte) into
    // `buffer`, waiting until the decoder has made them. False when it failed or was stopped before
    // making them all, or they lie past the last block.
    virtual bool Read(std::uint64_t offset, void* buffer, std::size_t length) = 0;

    // Waits until block `index` is decoded whole and gives where it came from; false when it
    // never will be (the decoder failed or was stopped, or there are fewer blocks).
    virtual bool WaitForBlock(std::size_t index, Block* block) = 0;
};

}  // namespace extract
