#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extract/decode/decoded_blocks.h"

namespace extract {

// Decodes the LZMA2 solid blocks of a 7z archive while the archive is still being downloaded, so
// that extraction after the download only has to write the files out. It follows the file as the
// downloader appends to it, through one descriptor (a later rename does not matter), and keeps the
// decoded bytes in a file with no name in `cacheFolder`: nothing is left behind when it ends,
// however it ends. It gives up (and frees what it kept) on anything it cannot decode, on a read or
// write failure, and when the free space left would no longer hold the rest of the download and the
// extracted files. It succeeds only once the whole archive is there and its header (CRC checked)
// lists exactly the blocks it decoded; blocks are served as they are made, before that check, so a
// caller that must not act on bytes of an archive that later fails it waits for the end
// (WaitForBlock of one past the last block returns) and then asks GaveUp(). Owns two threads, one
// decoding and one writing the cache, so that decoding never waits on the writes; the destructor
// stops and joins both.
class DecodeAhead final : public DecodedBlocks {
public:
    // Starts decoding the first of `archivePaths` that exists (the download's temporary name, then
    // its final one), waiting for one to appear; null when the cache file cannot be made in
    // `cacheFolder` or no thread can be started. `reserve`: bytes that other downloads to the same
    // disk may still need, kept free too.
    static std::unique_ptr<DecodeAhead> Start(const std::vector<std::string>& archivePaths,
                                              const std::string& cacheFolder, std::uint64_t reserve = 0);
    // The same, keeping the decoded bytes in `window` bytes of memory instead of a cache, for one
    // reader going forward: a read drops every byte before its start, and the decoder waits while
    // the window is full of bytes not read yet. Reads before a dropped byte return false, and so do
    // reads longer than the window less 256 KiB (the piece the decoder fills meanwhile); null
    // for a window under 512 KiB.
    static std::unique_ptr<DecodeAhead> StartWindowed(const std::vector<std::string>& archivePaths, std::size_t window);
    ~DecodeAhead() override;
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // Ends the decoding: waiting reads return false. Safe to call more than once, from any thread.
    void Stop();

    // True when `path` names the very file being decoded (same device and inode). A decoder still
    // looking for its file (it looks every 20 ms) is given up to `wait` to open it.
    bool Reads(const std::string& path, std::chrono::milliseconds wait = {}) const;

    // True once decoding has failed or was stopped: reads past what was made return false.
    bool GaveUp() const;
    // The errno of a cache write the disk refused (a quota, a full or failing disk), 0 when none:
    // the disk's cause of giving up, not the archive's.
    int CacheWriteError() const;

    // The decoded bytes made so far.
    std::uint64_t Decoded() const;

    bool Read(std::uint64_t offset, void* buffer, std::size_t length) override;
    bool WaitForBlock(std::size_t index, Block* block) override;

private:
    struct State;
    explicit DecodeAhead(std::unique_ptr<State> state);
    static std::unique_ptr<DecodeAhead> Launch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace extract
