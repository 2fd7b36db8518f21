#include "extract/plain/parallel_stream_extraction.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "extract/format/block_layout.h"
#include "extract/plain/decoded_extraction.h"
#include "extract/decode/lzma2_chunks.h"
#include "extract/decode/lzma2_window.h"
#include "extract/extract7z.h"
#include "extract/format/seven_zip_format.h"
#include "extract/during_download/stored_copy.h"
#include "platform/unique_fd.h"

namespace extract {
namespace {

// Decoded bytes kept ahead of the extraction, beside those the decoding threads hold.
constexpr std::size_t kWindow = 32u << 20;
// The largest dictionary a raw decoder is set up for: 7-Zip's largest at its highest level.
constexpr std::uint32_t kLargestDictionary = 1u << 30;

// The dictionary size an LZMA2 coder's one property byte gives; none when it is not one.
std::optional<std::uint32_t> DictionarySize(const SevenZipCoder& coder) {
    if (coder.properties.size() != 1 || coder.properties[0] > 40) return std::nullopt;
    const unsigned bits = coder.properties[0];
    if (bits == 40) return std::nullopt;  // 4 GiB: more than is ever worth setting up here
    const std::uint64_t size = static_cast<std::uint64_t>(2 | (bits & 1)) << (bits / 2 + 11);
    if (size > kLargestDictionary) return std::nullopt;
    return static_cast<std::uint32_t>(size);
}

// Passes everything on to the caller's receiver but the entries made, which it holds until the
// extraction's result stands: a pass that gives way to another must not leave its entries behind.
class HeldEntries final : public ISevenZipCallback {
public:
    explicit HeldEntries(ISevenZipCallback* receiver) : receiver_(receiver) {}
    void SetTotal(std::uint64_t total) override {
        if (receiver_ != nullptr) receiver_->SetTotal(total);
    }
    void SetCompleted(const std::uint64_t* completed) override {
        if (receiver_ != nullptr) receiver_->SetCompleted(completed);
    }
    void Notify(std::uintptr_t value) override {
        if (receiver_ != nullptr) receiver_->Notify(value);
    }
    void FileExtracted(const char* path) override {
        if (receiver_ != nullptr) receiver_->FileExtracted(path);
    }
    void EntryWritten(const WrittenEntry& entry) override { held_.push_back(entry); }
    void PassOn() {
        if (receiver_ != nullptr) {
            for (const WrittenEntry& entry : held_) receiver_->EntryWritten(entry);
        }
        held_.clear();
    }

private:
    ISevenZipCallback* receiver_;
    std::vector<WrittenEntry> held_;
};

// True when the stream of `size` bytes at `start` has a place after `minPiece` unpacked bytes
// where a fresh decoder can take over: walking its chunk headers reads a few bytes every 64 KiB.
bool HasRestart(const char* archivePath, std::uint64_t start, std::uint64_t size, std::uint64_t minPiece) {
    platform::UniqueFd file(::open(archivePath, O_RDONLY | O_CLOEXEC));
    if (!file) return false;
    Lzma2ChunkWalk walk;
    while (walk.Position() < size) {
        std::uint8_t header[6];
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof header, size - walk.Position()));
        const ssize_t n = ::pread(file.Get(), header, want, static_cast<off_t>(start + walk.Position()));
        if (n <= 0) return false;
        const std::optional<Lzma2Chunk> chunk = ReadLzma2Chunk(header, static_cast<std::size_t>(n));
        if (!chunk) return false;
        const Lzma2ChunkWalk::Step step = walk.Take(*chunk);
        if (step.restartPacked && *step.restartPacked > 0 && step.restartUnpacked >= minPiece) return true;
        if (chunk->end) return false;
    }
    return false;
}

std::optional<int> Extract(const char* outputFolder, const char* archivePath, const SevenZipHeaders& headers,
                           ISevenZipCallback* receiver, ExtractFailure* failure) {
    const unsigned threads = std::thread::hardware_concurrency();
    if (threads < 2 || outputFolder == nullptr || archivePath == nullptr) return std::nullopt;
    if (headers.folders.size() != 1 || !BlocksAreDecodable(headers)) return std::nullopt;
    const std::optional<std::uint32_t> dictionary = DictionarySize(headers.folders[0].coders[0]);
    if (!dictionary) return std::nullopt;
    const std::uint64_t start = sevenzip::kStartHeaderSize + headers.packPos;
    const std::uint64_t size = headers.packSizes[0];
    ParallelLzma2Options options;
    options.threads = threads;
    options.dictionarySize = *dictionary;
    if (!HasRestart(archivePath, start, size, options.minPiece)) return std::nullopt;

    const std::unique_ptr<Lzma2Window> window = Lzma2Window::Start(archivePath, start, size, options, kWindow);
    if (!window) return std::nullopt;
    HeldEntries relay(receiver);
    const int result = Extract7zDecoded(outputFolder, archivePath, headers, *window, &relay, failure);
    // A stream that does not decode here goes to the ordinary pass, which says what is wrong.
    const std::optional<Lzma2Outcome> decoded = window->Outcome();
    if (result != kExtractOk && decoded && *decoded != Lzma2Outcome::kDone && *decoded != Lzma2Outcome::kStopped) {
        return std::nullopt;
    }
    relay.PassOn();
    return result;
}

}  // namespace

std::optional<int> ExtractResetStreamInParallel(const char* outputFolder, const char* archivePath,
                                                const SevenZipHeaders& headers, ISevenZipCallback* receiver,
                                                ExtractFailure* failure) {
    try {
        return Extract(outputFolder, archivePath, headers, receiver, failure);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace extract
