#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace extract {

// Where the packed bytes of an LZMA2 stream come from: a file, perhaps still growing.
class Lzma2Source {
public:
    virtual ~Lzma2Source() = default;
    // Reads up to `length` (> 0) bytes at `offset` into `buffer`, waiting for them when they are
    // not there yet; 0 when they never will be (stopped, a read failure, past the end). Called from
    // several threads at once.
    virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) = 0;
};

struct ParallelLzma2Options {
    unsigned threads = 0;                      // decoding threads; 0: the machine's cores
    std::uint32_t dictionarySize = 64u << 20;  // at least the stream's own
    std::uint64_t minPiece = 2ull << 20;       // unpacked bytes a piece has before it is split off
    std::size_t maxInFlight = 0;               // decoded bytes waiting for their turn; 0: by threads
    // Also decodes the streams that follow the first one's end marker, each starting right after
    // the one before, up to `limit` or to a byte that starts none (the blocks of a 7z archive).
    bool streamsInARow = false;
};

enum class Lzma2Outcome {
    kDone,
    kDamaged,      // not an LZMA2 stream, or one that does not decode
    kUnreadable,   // the source gave no more bytes before the stream's end
    kStopped,      // the sink asked to stop
    kNoResources,  // no thread or memory for the work
};

// One stream decoded: where it starts in the source, its packed bytes (end marker included) and
// what it decoded to.
struct Lzma2Stream {
    std::uint64_t packedStart = 0;
    std::uint64_t packedSize = 0;
    std::uint64_t unpackedSize = 0;
};

struct Lzma2Decoded {
    Lzma2Outcome outcome = Lzma2Outcome::kDamaged;
    std::uint64_t packedSize = 0;      // of every stream, end markers included (when kDone)
    std::uint64_t unpackedSize = 0;    // bytes handed to the sink
    std::size_t pieces = 0;            // decoded apart from each other (1 when the stream has no reset)
    std::vector<Lzma2Stream> streams;  // those decoded whole, in order
};

// Called with the decoded bytes strictly in order, always on the calling thread; false stops.
using Lzma2Sink = std::function<bool(const std::uint8_t* data, std::size_t size)>;
// Called, as the sink is, once a stream's last byte went to the sink; false stops.
using Lzma2StreamEnd = std::function<bool(const Lzma2Stream& stream)>;

// Decodes the LZMA2 stream starting `start` bytes into `source` and lying wholly before `limit`.
// The stream is split where its dictionary is reset and a fresh decoder can take over, into
// pieces of at least `minPiece` unpacked bytes; each piece is decoded on one of the threads (a
// piece starts as soon as its first bytes are there, and follows the source as it grows), and
// what a piece decodes before its turn waits in memory, never more than `maxInFlight` bytes but
// for a few buffers of the piece whose turn it is. A stream without resets is decoded on one
// thread. `streamEnd`, when given, hears of each stream's end in order. Every thread started here
// is joined before it returns.
Lzma2Decoded DecodeLzma2InParallel(Lzma2Source& source, std::uint64_t start, std::uint64_t limit,
                                   const ParallelLzma2Options& options, const Lzma2Sink& sink,
                                   const Lzma2StreamEnd& streamEnd = {});

}  // namespace extract
