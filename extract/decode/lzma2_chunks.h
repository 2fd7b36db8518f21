#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace extract {

// One chunk header of an LZMA2 stream, read from its first bytes.
struct Lzma2Chunk {
    std::uint8_t control = 0;
    std::size_t headerSize = 1;  // bytes before the chunk's data
    std::uint32_t dataSize = 0;  // bytes of data after the header (packed, or stored as is)
    std::uint32_t unpacked = 0;  // bytes it decodes to
    bool end = false;            // the stream's end marker
    bool dictionaryReset = false;
    bool lzma = false;           // packed by LZMA (else stored)
    bool newProperties = false;  // an LZMA chunk that resets its state and gives new properties
};

// The size of the header a chunk with `control` as its first byte has; 0 when no LZMA2 stream
// holds that control byte.
std::size_t Lzma2ChunkHeaderSize(std::uint8_t control);

// The chunk whose header starts `bytes` (`available` of them there); none when the control byte
// is one no LZMA2 stream holds, or too few bytes are available for its header.
std::optional<Lzma2Chunk> ReadLzma2Chunk(const std::uint8_t* bytes, std::size_t available);

// Walks the chunks of an LZMA2 stream one header at a time, and tells where a decoder started
// afresh can take over: where the dictionary is reset and the first packed chunk from there gives
// new properties (a fresh decoder has none). A stored chunk that resets the dictionary is only
// known to be such a place once the next packed chunk (or the end) is seen, so it is held back
// until then.
class Lzma2ChunkWalk {
public:
    struct Step {
        // A place, at or before the chunk just given, where a fresh decoder can start: `packed`
        // from the stream's start, `unpacked` decoded bytes before it.
        std::optional<std::uint64_t> restartPacked;
        std::uint64_t restartUnpacked = 0;
        // Bytes from the stream's start that surely belong before any later restart place.
        std::uint64_t settledPacked = 0;
        std::uint64_t settledUnpacked = 0;
    };

    // Takes the next chunk, whose header starts `Position()` bytes into the stream. The first
    // chunk is always a place to start.
    Step Take(const Lzma2Chunk& chunk);

    // Where the next chunk header starts, and the unpacked bytes before it.
    std::uint64_t Position() const { return position_; }
    std::uint64_t Unpacked() const { return unpacked_; }

private:
    std::uint64_t position_ = 0;
    std::uint64_t unpacked_ = 0;
    // A stored chunk's dictionary reset not yet known to be a place to start.
    std::optional<std::uint64_t> heldPacked_;
    std::uint64_t heldUnpacked_ = 0;
};

}  // namespace extract
