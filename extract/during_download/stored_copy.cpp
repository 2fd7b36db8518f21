/*
 * Builds a 7z archive holding a downloaded archive's entries with every block stored, serving its
 * start header and header from memory and its block bytes from the decoder's output. The
 * constructor records where each original block lay and rewrites the streams part of the header
 * for the copy method. It then fills in the start header's sizes and digests. Read serves at most
 * one block's remainder at a time, and before handing over bytes that reach a block's end it
 * checks each block ending by then against the headers.
 */
#include "extract/during_download/stored_copy.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>

#include "extract/format/seven_zip_format.h"

namespace extract {
namespace {

using namespace sevenzip;

constexpr std::uint8_t kLzma2 = 0x21;
constexpr std::uint8_t kCopy = 0x00;
// The most served at once: a decoder keeping its bytes in a window serves no longer reads.
constexpr std::size_t kLongestRead = 256u << 10;
// Far below where offsets into the copy could overflow.
constexpr std::uint64_t kMaxTotal = 1ull << 60;

// The archive's variable-length number: as many leading one bits in the first byte as bytes
// follow (low byte first); the first byte's remaining bits are the highest ones.
void PutNumber(std::vector<std::uint8_t>& out, std::uint64_t value) {
    // Worked example: 300 is at least 1<<7 but below 1<<14, so extra is 1. The first byte is
    // 0xFF00>>1 cut to 0x80 (one leading one bit), ORed with 300>>8 = 1, giving 0x81, and the low
    // byte 0x2C follows. Values below 128 take one byte with extra 0.
    int extra = 0;
    while (extra < 8 && value >= (1ull << (7 * (extra + 1)))) ++extra;
    auto first = static_cast<std::uint8_t>(0xFF00u >> extra);
    if (extra < 8) first |= static_cast<std::uint8_t>(value >> (8 * extra));
    out.push_back(first);
    for (int i = 0; i < extra; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutLittle(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& part) {
    out.insert(out.end(), part.begin(), part.end());
}

std::uint32_t Crc(const std::vector<std::uint8_t>& bytes, std::size_t from = 0) {
    return lzma_crc32(bytes.data() + from, bytes.size() - from, 0);
}

// The streams of the copy: one stored packed stream per block, as large as the block unpacked.
void PutStoredStreams(std::vector<std::uint8_t>& out, const SevenZipHeaders& headers) {
    const auto& folders = headers.folders;
    out.push_back(kMainStreamsInfo);
    out.push_back(kPackInfo);
    // The copy's packed streams start right after its start header (pack position 0), and each is
    // as large as its block unpacked, since the copy method passes bytes through unchanged.
    PutNumber(out, 0);
    PutNumber(out, folders.size());
    out.push_back(kSize);
    for (const auto& f : folders) PutNumber(out, f.unpackSize);
    out.push_back(kEnd);

    out.push_back(kUnpackInfo);
    out.push_back(kFolder);
    PutNumber(out, folders.size());
    out.push_back(0);  // the folders follow here
    for (std::size_t i = 0; i < folders.size(); ++i) {
        PutNumber(out, 1);    // one coder
        out.push_back(0x01);  // a one-byte id, one stream in and out, no properties
        out.push_back(kCopy);
    }
    out.push_back(kCodersUnpackSize);
    for (const auto& f : folders) PutNumber(out, f.unpackSize);
    // The blocks' digests stay: the entries' digests copied below leave out an entry alone in a
    // block that has one.
    const bool any = std::any_of(folders.begin(), folders.end(), [](const auto& f) { return f.crc.has_value(); });
    if (any) {
        out.push_back(kCrc);
        const bool all = std::all_of(folders.begin(), folders.end(), [](const auto& f) { return f.crc.has_value(); });
        // A 1 says every block has a digest; otherwise a bit vector follows with the first block
        // in the top bit. For example, digests on blocks 0 and 2 of three give the byte 0xA0.
        out.push_back(all ? 1 : 0);
        if (!all) {
            std::vector<std::uint8_t> bits((folders.size() + 7) / 8, 0);
            for (std::size_t i = 0; i < folders.size(); ++i) {
                if (folders[i].crc) bits[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
            }
            Append(out, bits);
        }
        for (const auto& f : folders) {
            if (f.crc) PutLittle(out, *f.crc, 4);
        }
    }
    // Closes the unpack info; the entries' substream info is copied unchanged from the archive,
    // and the last kEnd closes the main streams info.
    out.push_back(kEnd);
    Append(out, headers.subStreamsInfo);
    out.push_back(kEnd);
}

}  // namespace

bool BlocksAreDecodable(const SevenZipHeaders& headers) {
    // The expected packed offsets start right after the start header, so the packed streams must
    // begin there, with one packed size per block.
    if (headers.packPos != 0 || headers.packSizes.size() != headers.folders.size()) return false;
    std::uint64_t packed = 0, unpacked = 0;
    for (std::size_t i = 0; i < headers.folders.size(); ++i) {
        const SevenZipFolder& f = headers.folders[i];
        if (f.coders.size() != 1 || !f.bindPairs.empty() || f.packedStreams.size() != 1) return false;
        const SevenZipCoder& coder = f.coders[0];
        if (coder.id != std::vector<std::uint8_t>{kLzma2} || coder.inStreams != 1 || coder.outStreams != 1)
            return false;
        // Comparing with kMaxTotal minus the sum so far keeps the running totals from ever
        // overflowing.
        if (f.unpackSize > kMaxTotal - unpacked || headers.packSizes[i] > kMaxTotal - packed) return false;
        unpacked += f.unpackSize;
        packed += headers.packSizes[i];
    }
    return true;
}

StoredCopy::StoredCopy(const SevenZipHeaders& headers, DecodedBlocks& decoded) : decoded_(decoded) {
    // packedAt follows where each block's packed stream lies in the downloaded archive, as the
    // decoder reports per block. blockEnds_ holds running unpacked totals: blocks of 100 and 50
    // bytes give 100 and 150.
    std::uint64_t packedAt = kStartHeaderSize + headers.packPos;
    for (std::size_t i = 0; i < headers.folders.size(); ++i) {
        const std::uint64_t unpacked = headers.folders[i].unpackSize;
        expected_.push_back({packedAt, headers.packSizes[i], unpacked});
        packedAt += headers.packSizes[i];
        dataSize_ += unpacked;
        blockEnds_.push_back(dataSize_);
    }

    header_.push_back(kHeader);
    Append(header_, headers.archiveProperties);
    if (!headers.folders.empty()) PutStoredStreams(header_, headers);
    Append(header_, headers.filesInfo);
    header_.push_back(kEnd);

    start_.assign(std::begin(kSignature), std::end(kSignature));
    start_.push_back(headers.version[0]);
    start_.push_back(headers.version[1]);
    PutLittle(start_, 0, 4);  // its own digest, set below
    PutLittle(start_, dataSize_, 8);
    PutLittle(start_, header_.size(), 8);
    PutLittle(start_, Crc(header_), 4);
    // The start header's digest covers the bytes after its own four-byte field at 8..11, so it is
    // computed only once the sizes and the header digest are in place.
    const std::uint32_t startCrc = Crc(start_, 12);
    for (int i = 0; i < 4; ++i) start_[8 + i] = static_cast<std::uint8_t>(startCrc >> (8 * i));
}

std::uint64_t StoredCopy::Size() const {
    return kStartHeaderSize + dataSize_ + header_.size();
}

bool StoredCopy::Read(std::uint64_t offset, std::size_t wanted, const void** data, std::size_t* size) {
    if (offset < kStartHeaderSize) {
        *data = start_.data() + offset;
        *size = std::min<std::uint64_t>(wanted, kStartHeaderSize - offset);
        return true;
    }
    const std::uint64_t at = offset - kStartHeaderSize;
    if (at >= dataSize_) {
        const std::uint64_t inHeader = at - dataSize_;
        if (inHeader >= header_.size()) {
            error_ = "read past the end of the archive";
            return false;
        }
        *data = header_.data() + inHeader;
        *size = std::min<std::uint64_t>(wanted, header_.size() - inHeader);
        return true;
    }
    // One block at a time, so that the end of a block is known to be reached before the next
    // block's bytes are waited for.
    const std::uint64_t blockEnd = *std::upper_bound(blockEnds_.begin(), blockEnds_.end(), at);
    const std::size_t length = std::min<std::uint64_t>(std::min(wanted, kLongestRead), blockEnd - at);
    if (buffer_.size() < length) buffer_.resize(length);
    if (!decoded_.Read(at, buffer_.data(), length)) {
        error_ = "the decoded bytes from " + std::to_string(at) + " can not be read";
        return false;
    }
    if (!CheckBlocksEndingBy(at + length)) return false;
    *data = buffer_.data();
    *size = length;
    return true;
}

bool StoredCopy::CheckAllBlocks() {
    return CheckBlocksEndingBy(dataSize_);
}

bool StoredCopy::CheckBlocksEndingBy(std::uint64_t end) {
    // checked_ only moves forward, so each block is compared once, in order, and a later read
    // never re-checks a block behind it.
    for (; checked_ < blockEnds_.size() && blockEnds_[checked_] <= end; ++checked_) {
        DecodedBlocks::Block got;
        if (!decoded_.WaitForBlock(checked_, &got)) {
            error_ = "block " + std::to_string(checked_) + " was not decoded";
            return false;
        }
        const DecodedBlocks::Block& want = expected_[checked_];
        if (got.packedStart != want.packedStart || got.packedSize != want.packedSize ||
            got.unpackedSize != want.unpackedSize) {
            error_ = "block " + std::to_string(checked_) + " was decoded from " + std::to_string(got.packedSize) +
                     " bytes at " + std::to_string(got.packedStart) + " to " + std::to_string(got.unpackedSize) +
                     ", the headers give " + std::to_string(want.packedSize) + " bytes at " +
                     std::to_string(want.packedStart) + " to " + std::to_string(want.unpackedSize);
            return false;
        }
    }
    return true;
}

}  // namespace extract
