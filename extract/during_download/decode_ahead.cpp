#include "extract/during_download/decode_ahead.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "extract/format/block_layout.h"
#include "extract/during_download/decode_room.h"
#include "extract/entries/nameless_file.h"
#include "extract/decode/parallel_lzma2.h"
#include "extract/format/seven_zip_format.h"
#include "extract/format/start_header.h"
#include "platform/unique_fd.h"

namespace extract {
namespace {

using sevenzip::kStartHeaderSize;

constexpr std::chrono::milliseconds kPause{20};
// Decoded pieces in flight between the decoder and the cache writer; the decoder waits only when
// all of them are. Small enough that the writer copies each while it is still in the processor's
// cache: 1 MiB pieces made the whole decoding some 10% slower.
constexpr std::size_t kPiece = 256u << 10;
constexpr std::size_t kPieces = 8;
constexpr std::uint64_t kRoomCheckEvery = 64ull << 20;
constexpr std::uint64_t kLargestArchive = 1ull << 40;
constexpr std::uint64_t kLargestHeader = 64ull << 20;
// The real dictionary size is in the archive's header, which arrives last. 64 MiB covers what
// 7-Zip uses up to its highest level; a stream made with a larger one fails to decode here.
constexpr std::uint32_t kDictionary = 64u << 20;

// Where the packed streams end and where the whole archive ends, from its first 32 bytes.
struct StartHeader {
    std::uint64_t packedEnd = 0;
    std::uint64_t archiveSize = 0;
    std::uint32_t headerCrc = 0;  // of the bytes from packedEnd to archiveSize
};

std::optional<StartHeader> ParseStartHeader(const unsigned char* bytes) {
    const std::optional<SevenZipStartHeader> start = ReadSevenZipStartHeader(bytes);
    if (!start) return std::nullopt;
    const std::uint64_t offset = start->headerOffset;
    const std::uint64_t size = start->headerSize;
    if (size == 0 || size > kLargestHeader || offset > kLargestArchive) return std::nullopt;
    return StartHeader{kStartHeaderSize + offset, kStartHeaderSize + offset + size, start->headerCrc};
}

// An LZMA2 stream starts with a chunk that resets the dictionary; any other byte means the
// packed data is something else (the archive's own packed header, another method).
bool StartsLzma2Stream(unsigned char control) {
    return control == 0x01 || control >= 0xE0;
}

// A thread's work, where anything thrown counts as failing: nothing leaves the thread.
template <typename Work>
bool Succeeded(Work work) {
    try {
        return work();
    } catch (...) {
        return false;
    }
}

}  // namespace

// The decoder thread reads and decodes; the writer thread puts what it decoded into the cache and
// publishes it, so readers only ever see bytes already there.
struct DecodeAhead::State {
    // Decoded bytes handed to the writer in one piece, and the block they end, if any.
    struct Handed {
        std::size_t piece = 0;
        std::size_t size = 0;
        std::optional<Block> ends;
    };

    std::vector<std::string> paths;
    std::string cacheFolder;
    std::uint64_t reserve = 0;
    platform::UniqueFd cache;
    platform::UniqueFd archive;  // the decoder thread's own once opened
    std::thread decoder;
    std::thread writer;
    std::vector<std::unique_ptr<unsigned char[]>> pieces;

    mutable std::mutex mutex;
    std::condition_variable changed;      // readers: more decoded, a block, the end
    std::condition_variable toWrite;      // writer: a piece handed over, or no more to come
    std::condition_variable decoderWake;  // decoder: a piece free again, the writer done, stopping
    bool stopping = false;
    bool ended = false;
    bool failed = false;
    bool opened = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t decoded = 0;  // bytes already in the cache
    std::vector<Block> blocks;  // blocks whose every byte is in the cache
    std::deque<Handed> handed;
    std::vector<std::size_t> freePieces;
    std::uint64_t archiveSize = 0;  // set before the first piece is handed over
    bool noMore = false;            // the decoder hands nothing more: write what is left
    bool abandon = false;           // the decoder failed: write nothing more
    bool writeFailed = false;
    int cacheError = 0;  // errno of the cache write the disk refused (writer thread, then under mutex)
    bool writerDone = false;
    // Windowed: the decoded bytes from `released` on, at their offset modulo the window's size.
    std::vector<unsigned char> window;
    std::uint64_t released = 0;

    void Run();
    bool Succeeds();
    bool OpenArchive();
    bool Pause();
    std::size_t FollowRead(std::uint64_t offset, void* buffer, std::size_t length);
    bool FollowReadAll(std::uint64_t offset, unsigned char* buffer, std::size_t length);
    bool DecodeStreams(const StartHeader& header);
    std::size_t FollowReadShared(std::uint64_t offset, void* buffer, std::size_t length);
    bool TakePiece(std::size_t* piece);
    void Hand(std::size_t piece, std::size_t size, std::optional<Block> ends);
    bool WaitForWriter(bool decodedAll);
    bool HeaderIntact(const StartHeader& header);
    bool MatchesLayout(const StartHeader& header);
    void Finish(bool ok);

    void Write();
    bool WriteHanded();
    bool WriteCache(const Handed& item);
    bool WriteWindow(const Handed& item);
    bool ReadWindow(std::uint64_t offset, unsigned char* bytes, std::size_t length);
    bool HasRoom();

    // The largest size the archive was seen to have by the decoding threads.
    std::atomic<std::uint64_t> followedSize{0};

    // Decoder-thread only.
    std::vector<Block> made;

    // Writer-thread only.
    std::uint64_t written = 0;
    std::uint64_t nextRoomCheck = kRoomCheckEvery;
};

// Waits a little for the file to grow; false once stopping or the writer failed.
bool DecodeAhead::State::Pause() {
    std::unique_lock lock(mutex);
    decoderWake.wait_for(lock, kPause, [this] { return stopping || writeFailed; });
    return !stopping && !writeFailed;
}

bool DecodeAhead::State::OpenArchive() {
    if (paths.empty()) return false;
    for (;;) {
        for (const auto& path : paths) {
            platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            if (!file) {
                if (errno == ENOENT) continue;
                return false;
            }
            struct stat info {};
            if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
            archive = std::move(file);
            {
                std::lock_guard lock(mutex);
                opened = true;
                device = info.st_dev;
                inode = info.st_ino;
            }
            changed.notify_all();
            return true;
        }
        if (!Pause()) return false;
    }
}

// Reads up to `length` bytes at `offset`, waiting while the file has not grown that far yet;
// 0 when stopping or when the file shrank below `offset` (the download started over).
std::size_t DecodeAhead::State::FollowRead(std::uint64_t offset, void* buffer, std::size_t length) {
    for (;;) {
        const ssize_t n = ::pread(archive.Get(), buffer, length, static_cast<off_t>(offset));
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno != EINTR) return 0;
        struct stat info {};
        if (n == 0 && (::fstat(archive.Get(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) < offset)) {
            return 0;
        }
        if (n == 0 && !Pause()) return 0;
    }
}

bool DecodeAhead::State::FollowReadAll(std::uint64_t offset, unsigned char* buffer, std::size_t length) {
    for (std::size_t got = 0; got < length;) {
        const std::size_t n = FollowRead(offset + got, buffer + got, length - got);
        if (n == 0) return false;
        got += n;
    }
    return true;
}

// Waits for a free piece to decode into; false once stopping or the writer failed.
bool DecodeAhead::State::TakePiece(std::size_t* piece) {
    std::unique_lock lock(mutex);
    decoderWake.wait(lock, [this] { return !freePieces.empty() || stopping || writeFailed; });
    if (stopping || writeFailed) return false;
    *piece = freePieces.back();
    freePieces.pop_back();
    return true;
}

void DecodeAhead::State::Hand(std::size_t piece, std::size_t size, std::optional<Block> ends) {
    {
        std::lock_guard lock(mutex);
        handed.push_back(Handed{piece, size, ends});
    }
    toWrite.notify_one();
}

// Tells the writer nothing more comes and waits until it is done: having written everything when
// the decoding succeeded, at once otherwise. True when every decoded byte is in the cache.
bool DecodeAhead::State::WaitForWriter(bool decodedAll) {
    std::unique_lock lock(mutex);
    noMore = true;
    abandon = !decodedAll;
    toWrite.notify_one();
    decoderWake.wait(lock, [this] { return writerDone; });
    return decodedAll && !writeFailed && handed.empty();
}

bool DecodeAhead::State::HasRoom() {
    struct statvfs fs {};
    struct stat info {};
    if (::statvfs(cacheFolder.c_str(), &fs) != 0 || ::fstat(archive.Get(), &info) != 0) return false;
    return RoomToKeepDecoding(static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize, archiveSize,
                              static_cast<std::uint64_t>(info.st_size), written, reserve);
}

// Waits until the reader has left room for the piece, then copies it in.
bool DecodeAhead::State::WriteWindow(const Handed& item) {
    {
        std::unique_lock lock(mutex);
        toWrite.wait(lock, [&] { return written + item.size <= released + window.size() || stopping || abandon; });
        if (stopping || abandon) return false;
    }
    const unsigned char* bytes = pieces[item.piece].get();
    const std::size_t at = static_cast<std::size_t>(written % window.size());
    const std::size_t first = std::min(item.size, window.size() - at);
    std::memcpy(window.data() + at, bytes, first);
    std::memcpy(window.data(), bytes + first, item.size - first);
    written += item.size;
    return true;
}

bool DecodeAhead::State::WriteCache(const Handed& item) {
    if (!window.empty()) return WriteWindow(item);
    const unsigned char* bytes = pieces[item.piece].get();
    for (std::size_t done = 0; done < item.size;) {
        const ssize_t n = ::pwrite(cache.Get(), bytes + done, item.size - done, static_cast<off_t>(written + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            std::lock_guard lock(mutex);
            cacheError = error;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    written += item.size;
    if (written >= nextRoomCheck) {
        nextRoomCheck = (written / kRoomCheckEvery + 1) * kRoomCheckEvery;
        return HasRoom();
    }
    return true;
}

// Writes each piece handed over, then makes it and the block it ends visible to readers and gives
// the piece back to the decoder. False on a write failure or when space runs short.
bool DecodeAhead::State::WriteHanded() {
    for (;;) {
        Handed item;
        {
            std::unique_lock lock(mutex);
            toWrite.wait(lock, [this] { return !handed.empty() || noMore || stopping; });
            if (stopping || abandon || handed.empty()) return true;
            item = handed.front();
        }
        if (!WriteCache(item)) return false;
        {
            std::lock_guard lock(mutex);
            if (item.ends) blocks.push_back(*item.ends);
            handed.pop_front();
            freePieces.push_back(item.piece);
            decoded = written;
        }
        changed.notify_all();
        decoderWake.notify_one();
    }
}

// The writer thread.
void DecodeAhead::State::Write() {
    const bool ok = Succeeded([this] { return WriteHanded(); });
    {
        std::lock_guard lock(mutex);
        writeFailed = !ok;
        writerDone = true;
    }
    decoderWake.notify_one();
}

// Reads for the decoding threads: as FollowRead, but waiting by sleeping rather than on the
// decoder thread's own wake-ups, which are not theirs to take.
std::size_t DecodeAhead::State::FollowReadShared(std::uint64_t offset, void* buffer, std::size_t length) {
    for (;;) {
        const ssize_t n = ::pread(archive.Get(), buffer, length, static_cast<off_t>(offset));
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 0;
        // These reads run ahead of the file's end: the download started over when it shrinks.
        struct stat info {};
        if (::fstat(archive.Get(), &info) != 0) return 0;
        const auto size = static_cast<std::uint64_t>(info.st_size);
        if (size < followedSize.load()) return 0;
        std::uint64_t seen = followedSize.load();
        while (seen < size && !followedSize.compare_exchange_weak(seen, size)) {}
        std::this_thread::sleep_for(kPause);
        std::lock_guard lock(mutex);
        if (stopping || writeFailed) return 0;
    }
}

namespace {

// The growing archive as the decoding threads read it.
class FollowedArchive final : public Lzma2Source {
public:
    explicit FollowedArchive(std::function<std::size_t(std::uint64_t, void*, std::size_t)> read)
        : read_(std::move(read)) {}
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override {
        return read_(offset, buffer, length);
    }

private:
    std::function<std::size_t(std::uint64_t, void*, std::size_t)> read_;
};

}  // namespace

// Decodes the LZMA2 streams laid one after the other from the start of the packed data, up to
// its end or to the first bytes that do not start one, into the cache, recording each as a block.
// The streams, and the pieces of a stream whose dictionary is reset on the way, are decoded on
// every core, each as soon as its bytes arrive; their bytes still reach the cache in order,
// through this thread.
bool DecodeAhead::State::DecodeStreams(const StartHeader& header) {
    unsigned char control = 0;
    if (FollowRead(kStartHeaderSize, &control, 1) != 1 || !StartsLzma2Stream(control)) return false;
    std::optional<std::size_t> piece;
    std::size_t filled = 0;
    const auto take = [&] {
        if (piece) return true;
        std::size_t free = 0;
        if (!TakePiece(&free)) return false;
        piece = free;
        filled = 0;
        return true;
    };
    const auto toCache = [&](const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            if (!take()) return false;
            const std::size_t n = std::min(size, kPiece - filled);
            std::memcpy(pieces[*piece].get() + filled, data, n);
            filled += n;
            data += n;
            size -= n;
            if (filled == kPiece) {
                Hand(*piece, filled, std::nullopt);
                piece.reset();
            }
        }
        return true;
    };
    const auto blockEnd = [&](const Lzma2Stream& stream) {
        if (!take()) return false;
        const Block block{stream.packedStart, stream.packedSize, stream.unpackedSize};
        made.push_back(block);
        Hand(*piece, filled, block);
        piece.reset();
        return true;
    };
    FollowedArchive source([this](std::uint64_t offset, void* buffer, std::size_t length) {
        return FollowReadShared(offset, buffer, length);
    });
    ParallelLzma2Options options;
    options.dictionarySize = kDictionary;
    options.streamsInARow = true;
    const Lzma2Decoded decoded =
        DecodeLzma2InParallel(source, kStartHeaderSize, header.packedEnd, options, toCache, blockEnd);
    return decoded.outcome == Lzma2Outcome::kDone && !made.empty();
}

bool DecodeAhead::State::HeaderIntact(const StartHeader& header) {
    std::vector<unsigned char> bytes(header.archiveSize - header.packedEnd);
    return FollowReadAll(header.packedEnd, bytes.data(), bytes.size()) &&
           lzma_crc32(bytes.data(), bytes.size(), 0) == header.headerCrc;
}

// Once the whole archive is there, its header must list exactly the blocks that were decoded.
bool DecodeAhead::State::MatchesLayout(const StartHeader& header) {
    if (!HeaderIntact(header)) return false;
    // Through the descriptor: the file may have been renamed since it was opened.
    const auto layout = ReadBlockLayout("/proc/self/fd/" + std::to_string(archive.Get()));
    if (!layout || layout->blockSizes.size() != made.size()) return false;
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (layout->blockSizes[i] != made[i].unpackedSize) return false;
    }
    return true;
}

bool DecodeAhead::State::Succeeds() {
    if (!OpenArchive()) return false;
    unsigned char bytes[kStartHeaderSize];
    if (!FollowReadAll(0, bytes, sizeof bytes)) return false;
    const auto header = ParseStartHeader(bytes);
    if (!header) return false;
    {
        std::lock_guard lock(mutex);
        archiveSize = header->archiveSize;
    }
    return DecodeStreams(*header) && MatchesLayout(*header);
}

void DecodeAhead::State::Finish(bool ok) {
    {
        std::lock_guard lock(mutex);
        ended = true;
        failed = !ok;
    }
    // What was kept is no use now: give its space back at once (readers then see short reads).
    // Should that fail, the space comes back when the descriptor closes.
    if (!ok && cache) {
        [[maybe_unused]] const bool emptied = ::ftruncate(cache.Get(), 0) == 0;
    }
    changed.notify_all();
}

void DecodeAhead::State::Run() {
    const bool ok = Succeeded([this] { return Succeeds(); });
    // The cache is emptied on giving up only once the writer no longer writes to it.
    Finish(WaitForWriter(ok));
}

// Gives the decoder its pieces and starts both threads; null when either cannot be had.
std::unique_ptr<DecodeAhead> DecodeAhead::Launch(std::unique_ptr<State> state) {
    try {
        for (std::size_t i = 0; i < kPieces; ++i) {
            state->pieces.push_back(std::make_unique_for_overwrite<unsigned char[]>(kPiece));
            state->freePieces.push_back(i);
        }
        State* running = state.get();
        std::unique_ptr<DecodeAhead> self(new DecodeAhead(std::move(state)));
        // Should the decoder not start, the destructor stops and joins the writer.
        running->writer = std::thread([running] { running->Write(); });
        running->decoder = std::thread([running] { running->Run(); });
        return self;
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<DecodeAhead> DecodeAhead::Start(const std::vector<std::string>& archivePaths,
                                                const std::string& cacheFolder, std::uint64_t reserve) {
    try {
        auto state = std::make_unique<State>();
        state->paths = archivePaths;
        state->cacheFolder = cacheFolder;
        state->reserve = reserve;
        state->cache = OpenNamelessFile(cacheFolder);
        if (!state->cache) return nullptr;
        return Launch(std::move(state));
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<DecodeAhead> DecodeAhead::StartWindowed(const std::vector<std::string>& archivePaths,
                                                        std::size_t window) {
    // A piece being written beside the longest read.
    if (window < 2 * kPiece) return nullptr;
    try {
        auto state = std::make_unique<State>();
        state->paths = archivePaths;
        state->window.resize(window);
        return Launch(std::move(state));
    } catch (...) {
        return nullptr;
    }
}

DecodeAhead::DecodeAhead(std::unique_ptr<State> state) : state_(std::move(state)) {}

DecodeAhead::~DecodeAhead() {
    Stop();
    if (state_->decoder.joinable()) state_->decoder.join();
    if (state_->writer.joinable()) state_->writer.join();
}

void DecodeAhead::Stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    state_->toWrite.notify_all();
    state_->decoderWake.notify_all();
}

bool DecodeAhead::Reads(const std::string& path, std::chrono::milliseconds wait) const {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, wait, [&] { return state_->opened || state_->ended || state_->stopping; });
    return state_->opened && info.st_dev == state_->device && info.st_ino == state_->inode;
}

bool DecodeAhead::GaveUp() const {
    std::lock_guard lock(state_->mutex);
    return state_->failed || state_->stopping;
}

int DecodeAhead::CacheWriteError() const {
    std::lock_guard lock(state_->mutex);
    return state_->cacheError;
}

std::uint64_t DecodeAhead::Decoded() const {
    std::lock_guard lock(state_->mutex);
    return state_->decoded;
}

bool DecodeAhead::Read(std::uint64_t offset, void* buffer, std::size_t length) {
    if (offset > UINT64_MAX - length) return false;
    auto* bytes = static_cast<unsigned char*>(buffer);
    if (!state_->window.empty()) return state_->ReadWindow(offset, bytes, length);
    const std::uint64_t end = offset + length;
    {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->decoded >= end || state_->ended || state_->stopping; });
        if (state_->failed || state_->decoded < end) return false;
    }
    for (std::size_t done = 0; done < length;) {
        const ssize_t n = ::pread(state_->cache.Get(), bytes + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the cache was emptied on giving up
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Only this reader moves `released`, and the writer never writes a window or more past it, so the
// bytes from `offset` stay put while they are copied.
bool DecodeAhead::State::ReadWindow(std::uint64_t offset, unsigned char* bytes, std::size_t length) {
    const std::uint64_t end = offset + length;
    {
        std::unique_lock lock(mutex);
        if (offset < released || length > window.size() - kPiece) return false;
        released = offset;
        toWrite.notify_one();
        changed.wait(lock, [&] { return decoded >= end || ended || stopping; });
        if (failed || decoded < end) return false;
    }
    const std::size_t at = static_cast<std::size_t>(offset % window.size());
    const std::size_t first = std::min(length, window.size() - at);
    std::memcpy(bytes, window.data() + at, first);
    std::memcpy(bytes + first, window.data(), length - first);
    return true;
}

bool DecodeAhead::WaitForBlock(std::size_t index, Block* block) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->blocks.size() > index || state_->ended || state_->stopping; });
    if (state_->failed || state_->blocks.size() <= index) return false;
    *block = state_->blocks[index];
    return true;
}

}  // namespace extract
