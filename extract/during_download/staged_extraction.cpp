/*
 * Stages the extraction of a 7z archive while it is still downloading. A background thread fetches
 * the start header and header through `options.fetch` and parses them from a sparse file. It then
 * checks that the blocks can be decoded and that the disk has room, and extracts into the staging
 * folder's game tree through a windowed DecodeAhead behind a StoredCopy. When staging cannot
 * begin, the thread starts a cache-backed DecodeAhead instead, which TakeCacheDecoder hands out
 * once the thread has decided. Finish joins the thread, checks that the decoder read this very
 * archive to its end and that the fetched headers match the downloaded ones, then moves the staged
 * tree into place and replays the recorded entries to the receiver.
 */
#include "extract/during_download/staged_extraction.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "extract/format/block_layout.h"
#include "extract/extract7z.h"
#include "extract/entries/open_callback.h"
#include "extract/format/seven_zip_format.h"
#include "extract/format/start_header.h"
#include "extract/during_download/staged_move.h"
#include "extract/during_download/stored_copy.h"
#include "platform/beneath.h"
#include "platform/unique_fd.h"

namespace extract {
namespace {

using sevenzip::kEncodedHeader;
using sevenzip::kStartHeaderSize;

// Headers or packed headers over 64 MiB are refused, which bounds what is fetched into memory.
constexpr std::uint64_t kLargestHeader = 64ull << 20;
// Names inside `stagingFolder`: the extracted tree, then the two sparse files that exist only
// while their parse or extraction runs.
constexpr char kGameFolder[] = "game/";
constexpr char kHeadersFile[] = "headers.7z";
constexpr char kCopyFile[] = "copy.7z";

// A piece of the archive fetched ahead: where it lies and its bytes.
struct Piece {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

// The start header, the header and (when the header is packed) its packed stream: all the
// extraction needs but the blocks. The archive's size too.
bool FetchHeaders(const FetchArchiveRange& fetch, std::vector<Piece>* pieces, std::uint64_t* archiveSize) {
    Piece start{0, {}};
    if (!fetch(0, kStartHeaderSize, &start.bytes) || start.bytes.size() != kStartHeaderSize) return false;
    const std::optional<SevenZipStartHeader> s = ReadSevenZipStartHeader(start.bytes.data());
    // The offset cap of 2^50 keeps `header.offset + size` far from overflowing, since size is at
    // most 64 MiB.
    if (!s || s->headerSize == 0 || s->headerSize > kLargestHeader || s->headerOffset > (1ull << 50)) return false;
    const std::uint64_t size = s->headerSize;
    Piece header{kStartHeaderSize + s->headerOffset, {}};
    if (!fetch(header.offset, size, &header.bytes) || header.bytes.size() != size) return false;
    // The header must match the CRC the start header gives before anything in it is trusted.
    if (lzma_crc32(header.bytes.data(), size, 0) != s->headerCrc) return false;
    *archiveSize = header.offset + size;
    pieces->push_back(std::move(start));
    if (header.bytes[0] == kEncodedHeader) {
        // Where its packed stream lies: the header's first lines.
        const auto packed = PackedHeaderRange(header.bytes);
        // The packed stream must lie wholly before the header. The end test is written as a
        // subtraction so it cannot overflow: with the header at 1000 and the stream at 900, a size
        // of 100 passes and 101 is refused.
        if (!packed || packed->second == 0 || packed->second > kLargestHeader || packed->first > header.offset ||
            packed->second > header.offset - packed->first) {
            return false;
        }
        Piece packedHeader{packed->first, {}};
        if (!fetch(packedHeader.offset, packed->second, &packedHeader.bytes)) return false;
        pieces->push_back(std::move(packedHeader));
    }
    // Pieces end up in ascending offset order (start, packed stream, header), because the packed
    // stream lies before the header.
    pieces->push_back(std::move(header));
    return true;
}

// A file as large as the archive holding only `pieces`, the rest a hole that takes no space.
bool WriteSparse(const std::string& path, std::uint64_t size, const std::vector<Piece>& pieces) {
    // The size set by ftruncate lets the parser seek anywhere in the archive's range, and the
    // unwritten parts read as zeros. O_NOFOLLOW refuses a symlink at `path`.
    platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file || ::ftruncate(file.Get(), static_cast<off_t>(size)) != 0) return false;
    for (const Piece& piece : pieces) {
        for (std::size_t done = 0; done < piece.bytes.size();) {
            const ssize_t n = ::pwrite(file.Get(), piece.bytes.data() + done, piece.bytes.size() - done,
                                       static_cast<off_t>(piece.offset + done));
            // Interrupted writes are retried. A zero-byte write counts as failure so the loop
            // cannot spin.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
    }
    return true;
}

// The bytes of `copy` outside its blocks, as pieces.
bool CopyHeaders(StoredCopy& copy, std::uint64_t dataSize, std::vector<Piece>* pieces) {
    // In the copy, the blocks take `dataSize` bytes right after the start header, and its header
    // runs from there to the copy's end.
    const std::uint64_t headerAt = kStartHeaderSize + dataSize;
    for (const auto& [from, to] : {std::pair{std::uint64_t{0}, kStartHeaderSize}, std::pair{headerAt, copy.Size()}}) {
        Piece piece{from, {}};
        for (std::uint64_t at = from; at < to;) {
            const void* data = nullptr;
            std::size_t size = 0;
            // A read may return fewer bytes than asked, so the loop appends pieces until the range
            // is filled.
            if (!copy.Read(at, static_cast<std::size_t>(to - at), &data, &size)) return false;
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            piece.bytes.insert(piece.bytes.end(), bytes, bytes + size);
            at += size;
        }
        pieces->push_back(std::move(piece));
    }
    return true;
}

// Hears the staged extraction: what it made, kept for the moment the files are in place; no
// progress, since nothing is extracted as far as the player can tell.
class StagedRecorder final : public ISevenZipCallback {
public:
    void SetTotal(std::uint64_t total) override { total_ = total; }
    void SetCompleted(const std::uint64_t* /*completed*/) override {}
    void Notify(std::uintptr_t /*value*/) override {}
    void FileExtracted(const char* /*path*/) override {}
    void EntryWritten(const WrittenEntry& entry) override { written_.push_back(entry); }

    std::uint64_t total_ = 0;
    std::vector<WrittenEntry> written_;
};

}  // namespace

// Shared by the owner and the staging thread. The mutex guards `headersDecided`, `stopping`,
// `cacheDecoder` and `decoder`.
struct StagedExtraction::Run {
    Options options;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable decided;
    // Set once the staging thread has either started the windowed decoder or tried the cache
    // decoder. TakeCacheDecoder waits for it.
    bool headersDecided = false;
    bool stopping = false;
    std::shared_ptr<DecodeAhead> cacheDecoder;
    std::shared_ptr<DecodeAhead> decoder;  // windowed, feeding the staged extraction

    // Written by the thread, read once it is joined.
    std::vector<Piece> pieces;
    std::size_t blocks = 0;
    // Stays -1 unless the staged extraction ran, and Finish accepts only 0, so every early exit
    // fails there.
    int result = -1;
    // This default stands for a FetchHeaders failure, which sets no message of its own.
    std::string why = "the archive's headers could not be fetched ahead";
    StagedRecorder recorder;

    void Stage();
    bool StageEntries();
    void Decide(std::shared_ptr<DecodeAhead> cache);
    std::string Game() const { return options.stagingFolder + kGameFolder; }
};

// Publishes under the lock, then wakes every waiter in TakeCacheDecoder.
void StagedExtraction::Run::Decide(std::shared_ptr<DecodeAhead> cache) {
    {
        std::lock_guard lock(mutex);
        cacheDecoder = std::move(cache);
        headersDecided = true;
    }
    decided.notify_all();
}

// Returns false only when staging never started, so Stage falls back to the cache decoder. Once
// the windowed decoder exists it returns true even on failure, leaving the outcome in `result` and
// `why`.
bool StagedExtraction::Run::StageEntries() {
    std::uint64_t archiveSize = 0;
    if (!FetchHeaders(options.fetch, &pieces, &archiveSize)) return false;
    std::error_code ec;
    std::filesystem::create_directories(Game(), ec);
    const std::string headersPath = options.stagingFolder + kHeadersFile;
    if (ec || !WriteSparse(headersPath, archiveSize, pieces)) {
        why = "the staging folder could not be made";
        return false;
    }
    const std::optional<SevenZipHeaders> headers = ReadSevenZipHeaders(headersPath);
    ::unlink(headersPath.c_str());
    if (!headers || !BlocksAreDecodable(*headers)) {
        why = "its blocks are not LZMA2 blocks packed one after another";
        return false;
    }
    blocks = headers->folders.size();
    std::uint64_t total = 0;
    for (const auto& block : headers->folders) total += block.unpackSize;
    // The rest of the download, the other downloads and the game must all fit.
    struct statvfs fs {};
    struct stat present {};
    std::uint64_t have = 0;
    for (const auto& path : options.archivePaths) {
        // Counts allocated blocks, not the apparent size, of the last listed path that exists, so
        // later paths in the list win.
        if (::stat(path.c_str(), &present) == 0) have = static_cast<std::uint64_t>(present.st_blocks) * 512;
    }
    // For example, 10 GiB of unpacked blocks, a 4 GiB archive with 1 GiB on disk and no reserve
    // need 13 GiB.
    const std::uint64_t needed = total + (archiveSize - std::min(archiveSize, have)) + options.reserve;
    if (::statvfs(options.stagingFolder.c_str(), &fs) != 0 ||
        static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < needed) {
        why = "the disk could not hold the staged files beside the downloads";
        return false;
    }
    // StartWindowed returns null for a window under 512 KiB, and staging then falls back to the
    // cache decoder.
    std::shared_ptr<DecodeAhead> windowed = DecodeAhead::StartWindowed(options.archivePaths, options.window);
    if (!windowed) return false;
    {
        std::lock_guard lock(mutex);
        // The destructor checks `decoder` under the same lock, so either it stops this decoder or
        // it is stopped here. Without that, an extraction could wait on a decoder nobody stops.
        if (stopping) windowed->Stop();
        decoder = windowed;
    }
    // While staging there is no cache decoder, so TakeCacheDecoder returns null.
    Decide(nullptr);
    StoredCopy copy(*headers, *windowed);
    std::vector<Piece> copyHeaders;
    const std::string copyPath = options.stagingFolder + kCopyFile;
    // Returning true here keeps Stage from also starting a cache decoder. `result` stays -1, so
    // Finish reports `why`.
    if (!CopyHeaders(copy, total, &copyHeaders) || !WriteSparse(copyPath, copy.Size(), copyHeaders)) {
        why = "the staging folder could not be written";
        return true;
    }
    ExtractFailure failure;
    result = Extract7zFromSource(Game().c_str(), copyPath.c_str(), *headers, &recorder, copy, &failure);
    // A success whose blocks do not all check is turned into 4.
    if (result == 0 && !copy.CheckAllBlocks()) result = 4;
    // A copy error replaces the message and turns only a success into 4, keeping any other result.
    if (!copy.Error().empty()) {
        why = "the decoded bytes: " + copy.Error();
        result = result == 0 ? 4 : result;
    } else if (result != 0) {
        why = "the staged extraction gave " + std::to_string(result) + " (" + FailureMessage(failure) + ")";
    }
    ::unlink(copyPath.c_str());
    return true;
}

// An exception counts as not started, so the fallback still runs and `Decide` is reached on every
// path out.
void StagedExtraction::Run::Stage() {
    bool started = false;
    try {
        started = StageEntries();
    } catch (...) {
        why = "unexpected failure";
    }
    if (!started) {
        std::shared_ptr<DecodeAhead> cache;
        {
            std::lock_guard lock(mutex);
            // Checking `stopping` under the lock means a destructor already running gets no new
            // cache decoder to wait for.
            if (!stopping) cache = DecodeAhead::Start(options.archivePaths, options.cacheFolder, options.reserve);
        }
        Decide(std::move(cache));
    }
}

std::unique_ptr<StagedExtraction> StagedExtraction::Start(Options options) {
    try {
        RemoveStale(options.stagingFolder);
        auto run = std::make_unique<Run>();
        run->options = std::move(options);
        Run* running = run.get();
        // Making the owner before the thread means that, if starting the thread throws, the
        // destructor still removes the staging folder. The thread's raw pointer stays valid until
        // the destructor joins it.
        std::unique_ptr<StagedExtraction> self(new StagedExtraction(std::move(run)));
        running->thread = std::thread([running] { running->Stage(); });
        return self;
    } catch (...) {
        return nullptr;
    }
}

StagedExtraction::StagedExtraction(std::unique_ptr<Run> run) : run_(std::move(run)) {}

// Raising `stopping` and stopping the decoder under one lock lets the staging thread, blocked in a
// read, return before the join.
StagedExtraction::~StagedExtraction() {
    {
        std::lock_guard lock(run_->mutex);
        run_->stopping = true;
        if (run_->decoder) run_->decoder->Stop();
    }
    if (run_->thread.joinable()) run_->thread.join();
    run_->decoder.reset();
    RemoveStale(run_->options.stagingFolder);
}

void StagedExtraction::RemoveStale(const std::string& stagingFolder) {
    std::error_code ec;
    std::filesystem::remove_all(stagingFolder, ec);
}

std::shared_ptr<DecodeAhead> StagedExtraction::TakeCacheDecoder() {
    std::unique_lock lock(run_->mutex);
    // Blocks until the staging thread has decided. The move leaves the pointer empty, so only the
    // first call gets the cache decoder.
    run_->decided.wait(lock, [this] { return run_->headersDecided; });
    return std::move(run_->cacheDecoder);
}

bool StagedExtraction::Finish(const std::string& archivePath, const std::string& outputPath,
                              ISevenZipCallback& receiver, std::string* why) {
    // A trailing slash lets entry paths be appended directly.
    const std::string outputFolder = outputPath.ends_with('/') ? outputPath : outputPath + "/";
    if (run_->thread.joinable()) run_->thread.join();
    Run& r = *run_;
    // No windowed decoder means staging fell back to the cache decoder or never started.
    if (!r.decoder || r.result != 0) {
        *why = r.why;
        return false;
    }
    // The decoder ends once it has read the whole archive and matched its blocks to its header.
    DecodedBlocks::Block past;
    // Waiting for one past the last block returns false only once decoding has ended. Passing also
    // needs no give-up, and `archivePath` must be the same file (device and inode) that was
    // decoded.
    if (r.decoder->WaitForBlock(r.blocks, &past) || r.decoder->GaveUp() || !r.decoder->Reads(archivePath)) {
        *why = "the decoder did not decode this archive to its end";
        return false;
    }
    platform::UniqueFd archive(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    // Staging used headers fetched on their own, so each piece must equal the downloaded bytes at
    // its offset. Otherwise the staged files were made from other headers.
    for (const Piece& piece : r.pieces) {
        std::vector<std::uint8_t> onDisk(piece.bytes.size());
        if (!archive ||
            ::pread(archive.Get(), onDisk.data(), onDisk.size(), static_cast<off_t>(piece.offset)) !=
                static_cast<ssize_t>(onDisk.size()) ||
            onDisk != piece.bytes) {
            *why = "the downloaded archive's headers differ from the ones fetched ahead";
            return false;
        }
    }
    std::vector<PendingLink> links;
    platform::UniqueFd staged = platform::OpenFolder(r.Game());
    // Symlinks and hardlinks are taken out of the staged tree and handed to MoveStagedTree as
    // pending links instead.
    for (const WrittenEntry& entry : r.recorder.written_) {
        if (entry.kind != EntryKind::kSymlink && entry.kind != EntryKind::kHardlink) continue;
        links.push_back({entry.path, entry.linkTarget, entry.kind == EntryKind::kSymlink, false});
        // The link is looked up beneath the staged game folder's descriptor, and only a non-folder
        // entry is removed.
        platform::BeneathEntry at = platform::EntryBeneath(staged.Get(), entry.path);
        if (!at.parent || !platform::RemoveNonFolderAt(at.parent.Get(), at.name)) {
            *why = "a staged link could not be taken out";
            return false;
        }
    }
    // The receiver learns the total before the move, hears of the entries after it, and gets one
    // completion equal to the total.
    receiver.SetTotal(r.recorder.total_);
    ExtractFailure failure;
    if (!MoveStagedTree(r.Game(), outputFolder, links, &failure)) {
        *why = "moving the staged files into place failed at " + FailureMessage(failure);
        return false;
    }
    for (const WrittenEntry& entry : r.recorder.written_) {
        // File paths are reported at their final place under the output folder. Every entry, links
        // included, is passed on as written.
        if (entry.kind == EntryKind::kFile) receiver.FileExtracted((outputFolder + entry.path).c_str());
        receiver.EntryWritten(entry);
    }
    const std::uint64_t total = r.recorder.total_;
    receiver.SetCompleted(&total);
    return true;
}

}  // namespace extract
