// The 7z headers read from the downloaded archive, and the stored copy made from them for the
// extraction that writes out decoded blocks: the archive is the publisher's file.
#include <lzma.h>

#include <cstring>
#include <vector>

#include "extract/format/block_layout.h"
#include "extract/during_download/stored_copy.h"
#include "extract/format/seven_zip_format.h"
#include "tests/fuzz/fuzz_kit.h"

using fuzzkit::Require;

namespace {

// Blocks of zeros, from exactly where the headers say they were packed.
class ZeroBlocks final : public extract::DecodedBlocks {
public:
    explicit ZeroBlocks(const extract::SevenZipHeaders& headers) {
        std::uint64_t at = 32 + headers.packPos;
        for (std::size_t i = 0; i < headers.folders.size(); ++i) {
            blocks_.push_back({at, headers.packSizes[i], headers.folders[i].unpackSize});
            at += headers.packSizes[i];
        }
    }
    bool Read(std::uint64_t, void* buffer, std::size_t length) override {
        std::memset(buffer, 0, length);
        return true;
    }
    bool WaitForBlock(std::size_t index, Block* block) override {
        if (index >= blocks_.size()) return false;
        *block = blocks_[index];
        return true;
    }

private:
    std::vector<Block> blocks_;
};

constexpr std::uint64_t kMaxCopy = 1 << 20;  // copies larger than this are not written out

void PutLittle32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The input with the start header's digests made right where it can be: a mutation rarely keeps
// them, and the parsing behind them is what is to be reached.
std::string WithDigests(std::string bytes) {
    using extract::sevenzip::kStartHeaderSize;
    using extract::sevenzip::ReadLittle;
    if (bytes.size() < kStartHeaderSize) return bytes;
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint64_t offset = ReadLittle(b + 12, 8), size = ReadLittle(b + 20, 8);
    const std::uint64_t room = bytes.size() - kStartHeaderSize;
    if (offset <= room && size <= room - offset) {
        PutLittle32(bytes, 28, lzma_crc32(b + kStartHeaderSize + offset, size, 0));
    }
    PutLittle32(bytes, 8, lzma_crc32(b + 12, 20, 0));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzkit::QuietDebugSink();
    const std::string archive = fuzzkit::ScratchFolder() + "/archive.7z";
    fuzzkit::WriteWhole(archive, WithDigests(std::string(fuzzkit::Text(data, size))));
    const std::optional<extract::SevenZipHeaders> headers = extract::ReadSevenZipHeaders(archive);
    const std::optional<extract::BlockLayout> layout = extract::ReadBlockLayout(archive);
    if (!headers) return 0;
    Require(layout.has_value(), "readable headers give a layout");
    Require(layout->blockSizes.size() == headers->folders.size(), "one layout block per folder");
    if (!extract::BlocksAreDecodable(*headers)) return 0;

    // The copy reads back as the same archive with every block stored.
    ZeroBlocks zeros(*headers);
    extract::StoredCopy copy(*headers, zeros);
    if (copy.Size() > kMaxCopy) return 0;
    std::string bytes;
    for (std::uint64_t at = 0; at < copy.Size();) {
        const void* piece = nullptr;
        std::size_t got = 0;
        Require(copy.Read(at, 65536, &piece, &got) && got > 0, "every byte of the copy can be read");
        bytes.append(static_cast<const char*>(piece), got);
        at += got;
    }
    const std::string again = fuzzkit::ScratchFolder() + "/copy.7z";
    fuzzkit::WriteWhole(again, bytes);
    const std::optional<extract::SevenZipHeaders> stored = extract::ReadSevenZipHeaders(again);
    Require(stored.has_value(), "the copy's headers read back");
    Require(stored->folders.size() == headers->folders.size(), "the copy has the same blocks");
    for (std::size_t i = 0; i < stored->folders.size(); ++i) {
        Require(stored->folders[i].unpackSize == headers->folders[i].unpackSize, "each block unpacks to as much");
        Require(stored->folders[i].coders.size() == 1 &&
                    stored->folders[i].coders[0].id == std::vector<std::uint8_t>{0},
                "each block of the copy is stored");
        Require(stored->packSizes[i] == headers->folders[i].unpackSize, "a stored block is as large as it unpacks");
    }
    Require(stored->filesInfo == headers->filesInfo, "the entries are carried over unchanged");
    Require(stored->subStreamsInfo == headers->subStreamsInfo, "the entries' sizes and digests are carried over");
    return 0;
}
