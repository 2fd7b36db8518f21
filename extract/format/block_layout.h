#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace extract {

// Where each entry's data lives in a 7z archive: the solid blocks (each decoded from its own
// start) and, per entry in archive order, the block holding its data. Read from the archive's
// own headers, before any data is decoded; only a plan for splitting the work, never trusted
// for what is written.
struct BlockLayout {
    static constexpr int kNoData = -1;
    // Unpacked bytes of every block, in archive order.
    std::vector<std::uint64_t> blockSizes;
    // Per entry: the index of its block, or kNoData (folders, empty files).
    std::vector<int> entryBlocks;
    // Per entry: its stored name (the bytes written on disk, as NameBytes gives them), where its
    // data starts in its block's unpacked bytes and how long it is, whether its attributes make
    // it a symbolic link (whose target is its data), and whether it is a folder.
    std::vector<std::string> entryNames;
    std::vector<std::uint64_t> entryOffsets;
    std::vector<std::uint64_t> entrySizes;
    std::vector<bool> entryIsLink;
    std::vector<bool> entryIsFolder;
};

// The layout of the 7z archive at `path`; none when the file is no 7z archive or its headers
// hold anything unexpected (the caller then reads the archive in one pass).
std::optional<BlockLayout> ReadBlockLayout(const std::string& path);

// One coder of a block as the headers give it.
struct SevenZipCoder {
    std::vector<std::uint8_t> id;
    std::uint64_t inStreams = 1;
    std::uint64_t outStreams = 1;
    std::vector<std::uint8_t> properties;
};

// One solid block: its coders, how they are chained and what it unpacks to.
struct SevenZipFolder {
    std::vector<SevenZipCoder> coders;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bindPairs;  // in-stream index, out-stream index
    std::vector<std::uint64_t> packedStreams;  // in-stream indices fed by packed streams, in order
    std::vector<std::uint64_t> unpackSizes;    // one per out-stream
    std::uint64_t unpackSize = 0;              // of the out-stream no coder takes: the block's bytes
    std::optional<std::uint32_t> crc;
    std::uint64_t streams = 1;  // entries whose data it holds
};

// Everything the headers of a 7z archive say about its data, and the parts of the header that
// describe the entries, each kept as it stands (from its property id through its end mark, empty
// when absent) so that a rewritten archive can carry them unchanged.
struct SevenZipHeaders {
    std::array<std::uint8_t, 2> version{};
    std::uint64_t packPos = 0;  // of the first packed stream, after the 32-byte start header
    std::vector<std::uint64_t> packSizes;
    std::vector<std::optional<std::uint32_t>> packDigests;
    std::vector<SevenZipFolder> folders;
    std::vector<std::uint8_t> archiveProperties;
    std::vector<std::uint8_t> subStreamsInfo;
    std::vector<std::uint8_t> filesInfo;
    BlockLayout layout;
};

// Where the packed stream of an encoded header lies (archive offset, size), given the bytes the
// start header points at; none when they are a plain header or cannot be read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> PackedHeaderRange(const std::vector<std::uint8_t>& nextHeader);

// The headers of a 7z archive as an extraction reads them, once at its start, for every path it
// takes.
struct ArchiveHeaders {
    std::optional<SevenZipHeaders> headers;  // none: damaged, or not what this reader follows
    // A digest the archive keeps of its start header, its header or its packed header's bytes
    // differs from them: nothing of it is to be trusted.
    bool damaged = false;
};

// The headers of the 7z archive at `path`, a packed header unpacked; none when the file is no 7z
// archive, is damaged, or they hold anything unexpected (extra streams among them).
ArchiveHeaders ReadArchiveHeaders(const std::string& path);

// The same, only the headers.
std::optional<SevenZipHeaders> ReadSevenZipHeaders(const std::string& path);

}  // namespace extract
