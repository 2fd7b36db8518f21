/*
 * Decodes one or more LZMA2 streams from a source on several threads and hands the bytes to a sink
 * strictly in order. A walk thread reads only chunk headers and cuts the stream into pieces where
 * the dictionary resets and the open piece already has minPiece unpacked bytes, moving each
 * piece's packedEnd forward as chunks settle. Worker threads take the pieces in index order and
 * decode each with a raw LZMA2 decoder, reading no further than the walk has settled and queuing 1
 * MiB buffers on the piece. The calling thread delivers the queue of the piece whose turn it is,
 * recycles the buffers and reports each stream's end. All shared state sits under one mutex with
 * one condition variable for every wait, and Go stops and joins every thread it started before
 * returning.
 */
#include "extract/decode/parallel_lzma2.h"

#include <lzma.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "extract/decode/lzma2_chunks.h"

namespace extract {
namespace {

// Size of each decoded output buffer; the in-flight count charges every buffer taken as a full
// kBuffer, however little of it is filled.
constexpr std::size_t kBuffer = 1u << 20;
// Packed bytes read per source call into a worker's input buffer.
constexpr std::size_t kRead = 1u << 20;
// Buffers the piece whose turn it is may hold whatever the others hold, so that it never waits on
// pieces decoded ahead of it.
constexpr std::size_t kTurnBuffers = 4;
// How far the walk over the chunk headers may run ahead of the delivery.
constexpr std::size_t kPiecesAhead = 256;
// With maxInFlight at 0 the budget is kInFlightPerThread times the thread count, e.g. 8 threads
// give 512 MiB of buffers waiting for their turn.
constexpr unsigned kMaxThreads = 64;
constexpr std::size_t kInFlightPerThread = 64u << 20;
// At most this many delivered buffers are kept for reuse; any beyond it are freed when their
// Buffer goes.
constexpr std::size_t kSpare = 16;

struct Buffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};

// A run of chunks a fresh decoder can decode by itself.
struct Piece {
    std::uint64_t streamStart = 0;    // where its stream starts in the source
    std::uint64_t packedStart = 0;    // offsets into the source
    std::uint64_t packedEnd = 0;      // known to belong to it so far; final once closed
    std::uint64_t unpackedStart = 0;  // counted from its stream's start
    std::uint64_t unpackedEnd = 0;
    bool closed = false;
    bool last = false;  // ends with the stream's end marker
    // Set only when DecodeInto returned kDone; Deliver then moves past the piece once its ready
    // queue is empty.
    bool decoded = false;
    // Reported by Deliver only after the buffers the piece queued before failing have reached the
    // sink.
    std::optional<Lzma2Outcome> failed;
    std::deque<Buffer> ready;
};

class Run {
public:
    Run(Lzma2Source& source, std::uint64_t start, std::uint64_t limit, const ParallelLzma2Options& options)
        : source_(source), start_(start), limit_(limit), options_(options) {}

    Lzma2Decoded Go(unsigned threads, const Lzma2Sink& sink, const Lzma2StreamEnd& streamEnd);

private:
    void Walk();
    bool WalkChunks();
    void FailWalk(Lzma2Outcome why);
    void Work();
    void DecodePiece(std::size_t index, lzma_stream* stream, std::uint8_t* in);
    Lzma2Outcome DecodeInto(std::size_t index, lzma_stream* stream, std::uint8_t* in);
    bool TakeBuffer(std::size_t index, Buffer* buffer);
    void HandOver(std::size_t index, Buffer buffer);
    void Deliver(const Lzma2Sink& sink, const Lzma2StreamEnd& streamEnd, Lzma2Decoded* result);
    void Stop();

    Lzma2Source& source_;
    const std::uint64_t start_;
    const std::uint64_t limit_;
    const ParallelLzma2Options options_;
    std::size_t maxInFlight_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    // A deque, so the walk's push_back leaves references to earlier pieces valid while workers
    // hold them across waits; pieces are never removed, so an index names one piece for the whole
    // run.
    std::deque<Piece> pieces_;
    std::size_t turn_ = 0;       // the piece being delivered
    std::size_t nextPiece_ = 0;  // the first piece no thread has taken
    // Grows by kBuffer in TakeBuffer and shrinks by kBuffer when a buffer is delivered or handed
    // back empty.
    std::size_t inFlight_ = 0;   // bytes of buffers out
    // Buffers delivered, taken again: fresh memory costs a page fault every 4 KiB.
    std::vector<std::unique_ptr<std::uint8_t[]>> spare_;
    bool stopping_ = false;
    bool walkEnded_ = false;  // the end marker was found
    // Also set by a worker that could not allocate its input buffer; either way it ends delivery
    // at once with this outcome.
    std::optional<Lzma2Outcome> walkFailed_;
};

// Reads the chunk header at `at`, waiting for its bytes; 0 as `headerSize` when none can be had.
std::optional<Lzma2Chunk> ReadChunkAt(Lzma2Source& source, std::uint64_t at, std::uint64_t limit, bool* unreadable) {
    std::uint8_t header[6];
    std::size_t have = 0;
    std::size_t want = 1;
    // The first pass reads only the control byte; the size that byte implies then becomes `want`,
    // so a second pass reads the rest of the header. A header that would cross `limit` returns
    // none without marking it unreadable, which the walk counts as damaged.
    while (have < want) {
        if (at + want > limit) return std::nullopt;
        const std::size_t n = source.ReadAt(at + have, header + have, want - have);
        if (n == 0) {
            *unreadable = true;
            return std::nullopt;
        }
        have += n;
        want = Lzma2ChunkHeaderSize(header[0]);
        if (want == 0) return std::nullopt;
    }
    return ReadLzma2Chunk(header, have);
}

// Notifies after releasing the lock; workers and delivery all wake and see the failure.
void Run::FailWalk(Lzma2Outcome why) {
    {
        std::lock_guard lock(mutex_);
        walkFailed_ = why;
    }
    changed_.notify_all();
}

// Follows the chunk headers, opening a piece where a fresh decoder can start and the piece before
// is large enough, and telling the decoders how far their piece is known to reach.
bool Run::WalkChunks() {
    std::uint64_t base = start_;  // where the stream being walked starts
    Lzma2ChunkWalk walk;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Back-pressure: with turn_ at 0 the walk pauses once 256 pieces exist and goes on as
            // delivery advances.
            changed_.wait(lock, [this] { return stopping_ || pieces_.size() < turn_ + kPiecesAhead; });
            if (stopping_) return true;
        }
        const std::uint64_t at = base + walk.Position();
        // Position 0 marks a stream's first chunk, which must reset the dictionary or be the end
        // marker.
        const bool first = walk.Position() == 0;
        bool unreadable = false;
        const std::optional<Lzma2Chunk> chunk = ReadChunkAt(source_, at, limit_, &unreadable);
        if (!chunk) {
            FailWalk(unreadable ? Lzma2Outcome::kUnreadable : Lzma2Outcome::kDamaged);
            return false;
        }
        if (at + chunk->headerSize + chunk->dataSize > limit_ || (first && !chunk->end && !chunk->dictionaryReset)) {
            FailWalk(Lzma2Outcome::kDamaged);
            return false;
        }
        const Lzma2ChunkWalk::Step step = walk.Take(*chunk);
        {
            std::lock_guard lock(mutex_);
            // Example with minPiece 2 MiB and an open piece starting at unpacked 0: a restart
            // point at 1.5 MiB keeps the piece growing, one at 3 MiB opens a new piece there. A
            // stream's first chunk always opens a piece, and the short-circuit keeps
            // pieces_.back() from being reached while pieces_ is still empty.
            if (step.restartPacked &&
                (first || step.restartUnpacked - pieces_.back().unpackedStart >= options_.minPiece)) {
                // Closing fixes the earlier piece's packedEnd, so its worker can finish once it
                // has read that far.
                if (!pieces_.empty()) pieces_.back().closed = true;
                Piece piece;
                piece.streamStart = base;
                piece.packedStart = base + *step.restartPacked;
                piece.unpackedStart = step.restartUnpacked;
                pieces_.push_back(std::move(piece));
            }
            Piece& open = pieces_.back();
            // Workers read the open piece only up to here; bytes of a chunk not yet settled are
            // not handed out.
            open.packedEnd = base + step.settledPacked;
            open.unpackedEnd = step.settledUnpacked;
            if (chunk->end) {
                open.closed = true;
                open.last = true;
            }
        }
        changed_.notify_all();
        if (!chunk->end) continue;
        // Another stream may follow right after this one's end marker.
        const std::uint64_t next = base + walk.Position();
        std::uint8_t control = 0;
        if (options_.streamsInARow && next < limit_) {
            if (source_.ReadAt(next, &control, 1) != 1) {
                FailWalk(Lzma2Outcome::kUnreadable);
                return false;
            }
        }
        // The same test as for a stream's first byte: 0x01 or a control byte of 0xE0 and above
        // resets the dictionary. Reaching `limit`, or any other byte, ends the walk with success.
        if (!options_.streamsInARow || next >= limit_ || !(control == 0x01 || control >= 0xE0)) {
            {
                std::lock_guard lock(mutex_);
                walkEnded_ = true;
            }
            changed_.notify_all();
            return true;
        }
        base = next;
        // A fresh walk counts positions from the new stream's start, which `base` now holds.
        walk = Lzma2ChunkWalk{};
    }
}

void Run::Walk() {
    try {
        WalkChunks();
    } catch (...) {
        // Anything thrown, such as a failed allocation while adding a piece, ends the decoding
        // here instead of leaving the thread.
        FailWalk(Lzma2Outcome::kNoResources);
    }
}

// Waits for room for one more buffer of piece `index`; false once stopping.
bool Run::TakeBuffer(std::size_t index, Buffer* buffer) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            // The piece being delivered may hold up to kTurnBuffers buffers past the budget, so
            // delivery never waits on a budget filled by later pieces' buffers.
            return stopping_ || inFlight_ + kBuffer <= maxInFlight_ ||
                   (index == turn_ && pieces_[index].ready.size() < kTurnBuffers);
        });
        if (stopping_) return false;
        // Reserved before allocating, so a failed allocation below gives the reservation back
        // before rethrowing.
        inFlight_ += kBuffer;
        if (!spare_.empty()) {
            buffer->bytes = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    try {
        if (!buffer->bytes) buffer->bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kBuffer);
    } catch (...) {
        std::lock_guard lock(mutex_);
        inFlight_ -= kBuffer;
        throw;
    }
    buffer->size = 0;
    return true;
}

void Run::HandOver(std::size_t index, Buffer buffer) {
    {
        std::lock_guard lock(mutex_);
        // An empty buffer only gives back its reservation; every early return of DecodeInto hands
        // one over for the buffer it held.
        if (buffer.size == 0) {
            inFlight_ -= kBuffer;
        } else {
            pieces_[index].ready.push_back(std::move(buffer));
        }
    }
    changed_.notify_all();
}

// Decodes piece `index` through `stream`, reading into `in` (kRead bytes).
Lzma2Outcome Run::DecodeInto(std::size_t index, lzma_stream* stream, std::uint8_t* in) {
    // Preset 0 fills the remaining fields; the chunks themselves carry their properties and
    // dict_size only sizes the dictionary.
    lzma_options_lzma lzma{};
    if (lzma_lzma_preset(&lzma, 0)) return Lzma2Outcome::kNoResources;
    lzma.dict_size = options_.dictionarySize;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret init = lzma_raw_decoder(stream, filters);
    if (init != LZMA_OK) return init == LZMA_MEM_ERROR ? Lzma2Outcome::kNoResources : Lzma2Outcome::kDamaged;

    // The next packed offset to read from the source.
    std::uint64_t readTo = 0;
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        readTo = pieces_[index].packedStart;
    }
    bool inputDone = false;
    std::uint64_t produced = 0;
    Buffer out;
    if (!TakeBuffer(index, &out)) return Lzma2Outcome::kStopped;
    stream->avail_in = 0;
    for (;;) {
        if (stream->avail_in == 0 && !inputDone) {
            std::uint64_t end = 0;
            {
                std::unique_lock lock(mutex_);
                const Piece& piece = pieces_[index];
                changed_.wait(lock,
                              [&] { return stopping_ || walkFailed_ || piece.packedEnd > readTo || piece.closed; });
                if (stopping_) {
                    lock.unlock();
                    HandOver(index, Buffer{});
                    return Lzma2Outcome::kStopped;
                }
                end = piece.packedEnd;
                last = piece.last;
                // Input is done only when the piece is closed and everything up to its final
                // packedEnd has been read.
                inputDone = piece.closed && end == readTo;
                // Not stopping, not closed and nothing new to read means the wake came from
                // walkFailed_, which is therefore set.
                if (!inputDone && end == readTo) {
                    const Lzma2Outcome why = *walkFailed_;
                    lock.unlock();
                    HandOver(index, Buffer{});
                    return why;
                }
            }
            if (!inputDone) {
                // Never past what the walk settled: readTo 1 MiB with end 300 bytes further reads
                // 300 bytes.
                const std::size_t n = source_.ReadAt(readTo, in, std::min<std::uint64_t>(kRead, end - readTo));
                if (n == 0) {
                    HandOver(index, Buffer{});
                    return Lzma2Outcome::kUnreadable;
                }
                stream->next_in = in;
                stream->avail_in = n;
                readTo += n;
            }
        }
        stream->next_out = out.bytes.get() + out.size;
        stream->avail_out = kBuffer - out.size;
        const lzma_ret ret = lzma_code(stream, LZMA_RUN);
        const std::size_t made = kBuffer - out.size - stream->avail_out;
        out.size += made;
        produced += made;
        const bool full = out.size == kBuffer;
        // Done on the decoder's stream end, or when all input is consumed and the buffer is not
        // full; a full buffer may mean output is still pending, so the loop takes a fresh buffer
        // and calls again.
        if (ret == LZMA_STREAM_END || (ret == LZMA_OK && inputDone && stream->avail_in == 0 && !full)) {
            HandOver(index, std::move(out));
            std::uint64_t expected = 0;
            {
                std::lock_guard lock(mutex_);
                expected = pieces_[index].unpackedEnd - pieces_[index].unpackedStart;
            }
            // The stream's end marker is in the last piece only, and every piece decodes to what its
            // chunk headers say.
            const bool ended = ret == LZMA_STREAM_END;
            // E.g. a piece whose chunk headers give 3 MiB must produce exactly 3 MiB, and no input
            // may be left after an end marker.
            if (ended != last || produced != expected || stream->avail_in != 0) return Lzma2Outcome::kDamaged;
            return Lzma2Outcome::kDone;
        }
        if (ret != LZMA_OK) {
            HandOver(index, Buffer{});
            return ret == LZMA_MEM_ERROR ? Lzma2Outcome::kNoResources : Lzma2Outcome::kDamaged;
        }
        // The full buffer is queued for delivery and a new one reserved before decoding on.
        if (full) {
            HandOver(index, std::move(out));
            out = Buffer{};
            if (!TakeBuffer(index, &out)) return Lzma2Outcome::kStopped;
        }
    }
}

void Run::DecodePiece(std::size_t index, lzma_stream* stream, std::uint8_t* in) {
    // Any exception counts as kNoResources; the outcome is recorded under the lock so Deliver sees
    // the piece as decoded or failed.
    Lzma2Outcome outcome = Lzma2Outcome::kNoResources;
    try {
        outcome = DecodeInto(index, stream, in);
    } catch (...) {
        outcome = Lzma2Outcome::kNoResources;
    }
    {
        std::lock_guard lock(mutex_);
        if (outcome == Lzma2Outcome::kDone) {
            pieces_[index].decoded = true;
        } else {
            pieces_[index].failed = outcome;
        }
    }
    changed_.notify_all();
}

// A decoding thread: takes the pieces in order, one at a time, until there are no more.
void Run::Work() {
    std::unique_ptr<std::uint8_t[]> in;
    try {
        in = std::make_unique_for_overwrite<std::uint8_t[]>(kRead);
    } catch (...) {
        FailWalk(Lzma2Outcome::kNoResources);  // ends the whole decoding, which waits on no one
        return;
    }
    // One stream for every piece: starting it again keeps its dictionary's memory.
    lzma_stream stream = LZMA_STREAM_INIT;
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            // Also wakes on the walk's end or failure so that idle workers exit; a worker still
            // takes any piece left after a walk failure, and leaves only when stopping or no piece
            // is untaken.
            changed_.wait(lock,
                          [this] { return stopping_ || walkFailed_ || walkEnded_ || nextPiece_ < pieces_.size(); });
            if (stopping_ || nextPiece_ >= pieces_.size()) break;
            index = nextPiece_++;
        }
        DecodePiece(index, &stream, in.get());
    }
    // Frees the decoder once, after all of this thread's pieces.
    lzma_end(&stream);
}

// Wakes the walk, workers waiting for buffers or input, and any other waiter, so the joins in Go
// finish.
void Run::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

// Hands the pieces' bytes to the sink in order, on the calling thread, until the last piece is
// delivered or anything fails.
void Run::Deliver(const Lzma2Sink& sink, const Lzma2StreamEnd& streamEnd, Lzma2Decoded* result) {
    // Set under the lock and reported after releasing it, so the callbacks run unlocked.
    std::optional<Lzma2Stream> ended;
    for (;;) {
        Buffer buffer;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] {
                if (walkFailed_) return true;
                // With every piece delivered, it waits until the walk either adds more or ends.
                if (turn_ >= pieces_.size()) return walkEnded_;
                const Piece& piece = pieces_[turn_];
                return !piece.ready.empty() || piece.decoded || piece.failed.has_value();
            });
            if (walkFailed_) {
                result->outcome = *walkFailed_;
                return;
            }
            if (turn_ >= pieces_.size()) {
                result->outcome = Lzma2Outcome::kDone;
                // E.g. start 32 and the last piece ending at 1032 give 1000, covering every stream
                // read in a row.
                result->packedSize = pieces_.back().packedEnd - start_;
                result->pieces = pieces_.size();
                return;
            }
            Piece& piece = pieces_[turn_];
            // Queued buffers go first, then a failure, then moving on, so bytes decoded before a
            // failure still reach the sink.
            if (!piece.ready.empty()) {
                buffer = std::move(piece.ready.front());
                piece.ready.pop_front();
            } else if (piece.failed) {
                result->outcome = *piece.failed;
                return;
            } else {
                ++turn_;
                if (piece.last)
                    ended = Lzma2Stream{piece.streamStart, piece.packedEnd - piece.streamStart, piece.unpackedEnd};
            }
        }
        // Taking a buffer or advancing turn_ frees room that TakeBuffer and the walk may be
        // waiting for.
        changed_.notify_all();
        if (ended) {
            result->streams.push_back(*ended);
            // Without a streamEnd callback decoding goes on.
            const bool more = !streamEnd || streamEnd(*ended);
            ended.reset();
            if (!more) {
                result->outcome = Lzma2Outcome::kStopped;
                return;
            }
        }
        if (!buffer.bytes) continue;
        const bool more = sink(buffer.bytes.get(), buffer.size);
        // Counted even when the sink asks to stop, since it was handed the bytes.
        result->unpackedSize += buffer.size;
        {
            std::lock_guard lock(mutex_);
            inFlight_ -= kBuffer;
            if (spare_.size() < kSpare) spare_.push_back(std::move(buffer.bytes));
        }
        buffer = Buffer{};
        changed_.notify_all();
        if (!more) {
            result->outcome = Lzma2Outcome::kStopped;
            return;
        }
    }
}

Lzma2Decoded Run::Go(unsigned threads, const Lzma2Sink& sink, const Lzma2StreamEnd& streamEnd) {
    // An explicit maxInFlight wins; otherwise the budget scales with the thread count.
    maxInFlight_ = options_.maxInFlight != 0 ? options_.maxInFlight : kInFlightPerThread * threads;
    Lzma2Decoded result;
    std::vector<std::thread> started;
    try {
        // The walk starts first; a throw while starting a thread ends the loop, and delivery runs
        // with however many workers did start.
        started.emplace_back([this] { Walk(); });
        for (unsigned i = 0; i < threads; ++i) started.emplace_back([this] { Work(); });
    } catch (...) {
        // Without the walk and at least one decoder nothing moves.
        if (started.size() < 2) result.outcome = Lzma2Outcome::kNoResources;
    }
    if (started.size() >= 2) {
        try {
            Deliver(sink, streamEnd, &result);
        } catch (...) {
            result.outcome = Lzma2Outcome::kNoResources;
        }
    }
    // Reached on every path, including an early stop, so the joins below never wait forever.
    Stop();
    for (std::thread& thread : started) thread.join();
    return result;
}

}  // namespace

Lzma2Decoded DecodeLzma2InParallel(Lzma2Source& source, std::uint64_t start, std::uint64_t limit,
                                   const ParallelLzma2Options& options, const Lzma2Sink& sink,
                                   const Lzma2StreamEnd& streamEnd) {
    // hardware_concurrency may give 0, which the clamp turns into 1; 128 becomes 64.
    unsigned threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
    threads = std::clamp(threads, 1u, kMaxThreads);
    // An empty range returns the default result, kDamaged, without starting any thread.
    if (limit <= start) return {};
    Run run(source, start, limit, options);
    return run.Go(threads, sink, streamEnd);
}

}  // namespace extract
