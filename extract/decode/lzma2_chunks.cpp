/*
 * Reads LZMA2 chunk headers and walks them in order to find where a decoder started afresh can
 * join the stream. ReadLzma2Chunk decodes one header from its control byte; Lzma2ChunkWalk::Take
 * is then fed each chunk in stream order, advancing position and unpacked count, and reports
 * restart places and how much is settled.
 */
#include "extract/decode/lzma2_chunks.h"

namespace extract {

std::size_t Lzma2ChunkHeaderSize(std::uint8_t control) {
    if (control == 0x00) return 1;
    if (control <= 0x02) return 3;
    if (control < 0x80) return 0;
    // Control bytes: 0x00 gives 1, 0x01 or 0x02 gives 3, 0x03 to 0x7F gives 0, 0x80 to 0xBF gives
    // 5, 0xC0 and up gives 6.
    return control >= 0xC0 ? 6 : 5;
}

std::optional<Lzma2Chunk> ReadLzma2Chunk(const std::uint8_t* bytes, std::size_t available) {
    if (available < 1) return std::nullopt;
    const std::size_t headerSize = Lzma2ChunkHeaderSize(bytes[0]);
    if (headerSize == 0 || available < headerSize) return std::nullopt;
    Lzma2Chunk chunk;
    chunk.control = bytes[0];
    if (chunk.control == 0x00) {
        chunk.end = true;
        return chunk;
    }
    if (chunk.control == 0x01 || chunk.control == 0x02) {
        chunk.headerSize = 3;
        // Sizes are stored big-endian minus one: bytes FF FF give 65536.
        chunk.dataSize = ((static_cast<std::uint32_t>(bytes[1]) << 8) | bytes[2]) + 1;
        chunk.unpacked = chunk.dataSize;
        chunk.dictionaryReset = chunk.control == 0x01;
        return chunk;
    }
    chunk.lzma = true;
    chunk.newProperties = chunk.control >= 0xC0;
    chunk.dictionaryReset = chunk.control >= 0xE0;
    chunk.headerSize = headerSize;
    // The control byte's low five bits are the top of the unpacked size: control 0xE1 with bytes
    // 00 00 gives 0x10000 + 1.
    chunk.unpacked = ((static_cast<std::uint32_t>(chunk.control & 0x1F) << 16) |
                      (static_cast<std::uint32_t>(bytes[1]) << 8) | bytes[2]) +
                     1;
    chunk.dataSize = ((static_cast<std::uint32_t>(bytes[3]) << 8) | bytes[4]) + 1;
    return chunk;
}

Lzma2ChunkWalk::Step Lzma2ChunkWalk::Take(const Lzma2Chunk& chunk) {
    Step step;
    const std::uint64_t at = position_;
    if (at == 0) {
        step.restartPacked = 0;
    } else if (chunk.lzma) {
        // A held stored reset counts only when the next LZMA chunk brings new properties;
        // otherwise it is dropped. With no place held, an LZMA chunk resetting the dictionary is
        // itself a place.
        if (heldPacked_ && chunk.newProperties) {
            step.restartPacked = heldPacked_;
            step.restartUnpacked = heldUnpacked_;
        } else if (!heldPacked_ && chunk.dictionaryReset) {
            step.restartPacked = at;
            step.restartUnpacked = unpacked_;
        }
        heldPacked_.reset();
    } else if (chunk.end) {
        // Stored chunks up to the end need no properties either.
        if (heldPacked_) {
            step.restartPacked = heldPacked_;
            step.restartUnpacked = heldUnpacked_;
        }
        heldPacked_.reset();
    } else if (chunk.dictionaryReset && !heldPacked_) {
        // From here stored chunks need nothing of what came before; the first packed chunk decides.
        heldPacked_ = at;
        heldUnpacked_ = unpacked_;
    }
    position_ += chunk.headerSize + chunk.dataSize;
    unpacked_ += chunk.unpacked;
    // While a place is held, nothing past it is settled yet, since the place may still become a
    // restart.
    step.settledPacked = heldPacked_ ? *heldPacked_ : position_;
    step.settledUnpacked = heldPacked_ ? heldUnpacked_ : unpacked_;
    return step;
}

}  // namespace extract
