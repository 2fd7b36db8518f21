/*
 * Parses a 7z archive's own headers, apart from libarchive, to learn where each entry's data lies:
 * which block holds it, at what offset within the block's unpacked output, and how long it is.
 * ReadArchiveHeaders checks the signature and start header, reads the next header and verifies its
 * CRC. It then unpacks LZMA-encoded headers layer by layer until a plain header is reached.
 * ReadHeader walks the streams info and files info through a bounded Cursor and lays the entries
 * over the blocks' streams in order. Counts, sizes and offsets are checked against limits, and a
 * malformed field ends the parse, with a damaged archive told apart from one that merely did not
 * parse.
 */
#include "extract/format/block_layout.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "extract/entries/entry_path.h"
#include "extract/format/seven_zip_format.h"
#include "extract/format/start_header.h"

namespace extract {
namespace {

using namespace sevenzip;

// Bounds on what a header may claim, so a damaged count cannot make the parser allocate without
// limit: 64 MiB for a header, about four million for any count, 64 coders per block, and four
// levels of encoded headers.
constexpr std::uint64_t kMaxHeaderSize = 64ull << 20;
constexpr std::uint64_t kMaxCount = 1ull << 22;
constexpr std::uint64_t kMaxCoders = 64;
constexpr int kMaxHeaderLayers = 4;

// Reads the header's bytes; every read is bounded by what is there.
class Cursor {
public:
    // The cursor keeps a pointer into `bytes`, which must outlive it and must not be resized while
    // the cursor is used.
    explicit Cursor(const std::vector<std::uint8_t>& bytes) : p_(bytes.data()), left_(bytes.size()) {}

    bool Byte(std::uint8_t* b) {
        if (left_ == 0) return false;
        *b = *p_++;
        --left_;
        return true;
    }
    // The archive's variable-length number: the leading one bits of the first byte count the
    // bytes that follow (low byte first); its remaining bits are the highest ones.
    bool Number(std::uint64_t* value) {
        std::uint8_t first = 0;
        if (!Byte(&first)) return false;
        std::uint64_t v = 0;
        std::uint8_t mask = 0x80;
        // Example: 0x81 0x05 reads one extra byte. Mask 0x80 is set, so 0x05 becomes the low byte;
        // mask 0x40 is clear, so the first byte's low six bits, 0x01, land above it, giving 0x105
        // = 261. A first byte below 0x80 is the value itself, and 0xFF is followed by eight bytes
        // that make up the whole value.
        for (int i = 0; i < 8; ++i, mask >>= 1) {
            if ((first & mask) == 0) {
                *value = v | (static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i));
                return true;
            }
            std::uint8_t next = 0;
            if (!Byte(&next)) return false;
            v |= static_cast<std::uint64_t>(next) << (8 * i);
        }
        *value = v;
        return true;
    }
    // Adds a ceiling (kMaxCount by default) to Number, so a claimed count cannot size vectors
    // beyond the limit.
    bool Count(std::uint64_t* value, std::uint64_t limit = kMaxCount) { return Number(value) && *value <= limit; }
    bool Skip(std::uint64_t n) {
        if (n > left_) return false;
        p_ += n;
        left_ -= n;
        return true;
    }
    // Nothing is copied and the cursor does not move when fewer than `n` bytes remain.
    bool Bytes(std::uint64_t n, std::vector<std::uint8_t>* out) {
        if (n > left_) return false;
        out->assign(p_, p_ + n);
        return Skip(n);
    }
    // Little-endian, as the archive stores its CRCs and attributes.
    bool Uint32(std::uint32_t* value) {
        if (left_ < 4) return false;
        *value = static_cast<std::uint32_t>(p_[0]) | static_cast<std::uint32_t>(p_[1]) << 8 |
                 static_cast<std::uint32_t>(p_[2]) << 16 | static_cast<std::uint32_t>(p_[3]) << 24;
        return Skip(4);
    }
    // Bits are taken high bit first: bit i is bit 7 - i%8 of byte i/8, so a first byte of 0xA0
    // gives true, false, true, false. Bits past `n` in the last byte are ignored.
    bool Bits(std::uint64_t n, std::vector<bool>* out) {
        std::vector<std::uint8_t> bytes;
        if (!Bytes((n + 7) / 8, &bytes)) return false;
        out->resize(n);
        for (std::uint64_t i = 0; i < n; ++i) (*out)[i] = (bytes[i / 8] >> (7 - i % 8)) & 1;
        return true;
    }

    // Lets callers keep the raw bytes of a property they parsed, from a remembered position up to
    // here.
    const std::uint8_t* Here() const { return p_; }

private:
    const std::uint8_t* p_;
    std::uint64_t left_;
};

using Folder = SevenZipFolder;

// What a header's streams info yields: where the packed data starts (counted from the end of the
// start header), the packed streams' sizes and digests, the blocks, and the stream sizes that
// split the blocks into entries.
struct Streams {
    std::uint64_t packPos = 0;
    std::vector<std::uint64_t> packSizes;
    std::vector<std::optional<std::uint32_t>> packDigests;
    std::vector<Folder> folders;
    std::vector<std::uint8_t> subStreamsInfo;  // as it stands, id and end mark included
    std::vector<std::uint64_t> streamSizes;    // of every entry with data, in order
    // False when no sub-streams info was present; ReadHeader then treats each block as one entry's
    // stream.
    bool haveSubStreams = false;
};

// `n` digests, each there or not.
bool ReadDigests(Cursor& c, std::uint64_t n, std::vector<std::optional<std::uint32_t>>* digests) {
    // A nonzero first byte says every digest is present; zero is followed by one bit per digest.
    // Digests marked absent stay nullopt.
    std::uint8_t all = 0;
    std::vector<bool> defined;
    if (!c.Byte(&all)) return false;
    if (all != 0) {
        defined.assign(n, true);
    } else if (!c.Bits(n, &defined)) {
        return false;
    }
    digests->assign(n, std::nullopt);
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint32_t crc = 0;
        if (defined[i] && !c.Uint32(&crc)) return false;
        if (defined[i]) (*digests)[i] = crc;
    }
    return true;
}

bool ReadPackInfo(Cursor& c, Streams* s) {
    std::uint64_t count = 0;
    // packPos and the stream count come first. The properties that follow end with kEnd, and any
    // id other than sizes or digests fails the parse.
    if (!c.Number(&s->packPos) || !c.Count(&count)) return false;
    for (;;) {
        std::uint64_t id = 0;
        if (!c.Number(&id)) return false;
        if (id == kEnd) return true;
        if (id == kSize) {
            s->packSizes.resize(count);
            for (auto& size : s->packSizes) {
                if (!c.Number(&size)) return false;
            }
        } else if (id == kCrc) {
            if (!ReadDigests(c, count, &s->packDigests)) return false;
        } else {
            return false;
        }
    }
}

// The out-stream that no bind pair takes: the block's result.
std::uint64_t MainOutStream(const Folder& f, std::uint64_t outStreams) {
    // A block with n out-streams has n - 1 bind pairs, each feeding one coder's output into
    // another coder's input; the one output no pair takes is what the block produces. Returns
    // outStreams when every output is bound. ReadFolder checks each pair's index before this runs.
    std::vector<bool> bound(outStreams, false);
    for (const auto& pair : f.bindPairs) bound[pair.second] = true;
    for (std::uint64_t i = 0; i < outStreams; ++i) {
        if (!bound[i]) return i;
    }
    return outStreams;
}

bool ReadFolder(Cursor& c, Folder* f) {
    std::uint64_t coders = 0;
    // A block must have between one and kMaxCoders coders.
    if (!c.Count(&coders, kMaxCoders) || coders == 0) return false;
    std::uint64_t inStreams = 0, outStreams = 0;
    f->coders.resize(coders);
    for (SevenZipCoder& coder : f->coders) {
        std::uint8_t flags = 0;
        // In the flag byte, the low four bits give the coder id's length, 0x10 says stream counts
        // follow and 0x20 says properties follow; 0x80 is refused. Without 0x10 the coder keeps
        // the stream counts SevenZipCoder starts with.
        if (!c.Byte(&flags) || (flags & 0x80) != 0 || !c.Bytes(flags & 0x0F, &coder.id)) return false;
        if ((flags & 0x10) != 0 &&
            (!c.Count(&coder.inStreams, kMaxCoders) || !c.Count(&coder.outStreams, kMaxCoders))) {
            return false;
        }
        std::uint64_t size = 0;
        // Coder properties are limited to 1 << 16 bytes.
        if ((flags & 0x20) != 0 && (!c.Count(&size, 1 << 16) || !c.Bytes(size, &coder.properties))) return false;
        inStreams += coder.inStreams;
        outStreams += coder.outStreams;
    }
    if (outStreams == 0) return false;
    // Example: a single LZMA coder with one input and one output has no bind pairs and one packed
    // stream, which feeds input 0.
    const std::uint64_t pairs = outStreams - 1;
    std::vector<bool> boundIn(inStreams, false);
    for (std::uint64_t i = 0; i < pairs; ++i) {
        std::uint64_t in = 0, out = 0;
        if (!c.Number(&in) || !c.Number(&out) || in >= inStreams || out >= outStreams) return false;
        f->bindPairs.emplace_back(in, out);
        boundIn[in] = true;
    }
    if (inStreams < pairs + 1) return false;
    // The inputs that no bind pair feeds are read from packed streams. Only when there are several
    // does the header list which inputs they are; otherwise it is the first unbound input.
    const std::uint64_t packed = inStreams - pairs;
    if (packed > 1) {
        for (std::uint64_t i = 0; i < packed; ++i) {
            std::uint64_t index = 0;
            if (!c.Number(&index) || index >= inStreams) return false;
            f->packedStreams.push_back(index);
        }
    } else {
        for (std::uint64_t i = 0; i < inStreams && f->packedStreams.empty(); ++i) {
            if (!boundIn[i]) f->packedStreams.push_back(i);
        }
        if (f->packedStreams.empty()) return false;
    }
    // The sizes are filled in later by ReadUnpackInfo; the block is accepted only if some output
    // is left unbound.
    f->unpackSizes.resize(outStreams);
    return MainOutStream(*f, outStreams) < outStreams;
}

bool ReadUnpackInfo(Cursor& c, Streams* s) {
    std::uint64_t id = 0, count = 0;
    std::uint8_t external = 0;
    // The blocks must be stored inline, so the external byte must be zero.
    if (!c.Number(&id) || id != kFolder || !c.Count(&count) || !c.Byte(&external) || external != 0) return false;
    s->folders.resize(count);
    for (auto& f : s->folders) {
        if (!ReadFolder(c, &f)) return false;
    }
    // The unpack sizes follow all block definitions, one per out-stream of each block in order; a
    // block's unpackSize is the size of its main out-stream.
    if (!c.Number(&id) || id != kCodersUnpackSize) return false;
    for (auto& f : s->folders) {
        for (auto& size : f.unpackSizes) {
            if (!c.Number(&size)) return false;
        }
        f.unpackSize = f.unpackSizes[MainOutStream(f, f.unpackSizes.size())];
    }
    for (;;) {
        if (!c.Number(&id)) return false;
        if (id == kEnd) return true;
        // Per-block digests are optional; any other property ends the parse.
        if (id != kCrc) return false;
        std::vector<std::optional<std::uint32_t>> digests;
        if (!ReadDigests(c, count, &digests)) return false;
        for (std::size_t i = 0; i < s->folders.size(); ++i) s->folders[i].crc = digests[i];
    }
}

bool ReadSubStreamsInfo(Cursor& c, Streams* s) {
    std::uint64_t id = 0;
    if (!c.Number(&id)) return false;
    // Without kNumUnpackStream, each block keeps the stream count SevenZipFolder starts with.
    if (id == kNumUnpackStream) {
        for (auto& f : s->folders) {
            if (!c.Count(&f.streams)) return false;
        }
        if (!c.Number(&id)) return false;
    }
    const bool sized = id == kSize;
    for (const auto& f : s->folders) {
        std::uint64_t used = 0;
        // With kSize, each block lists the sizes of all its streams but the last, which takes the
        // rest. Example: a 100-byte block of three streams listing 30 and 50 gets 30, 50 and 20. A
        // listed size larger than what is left fails.
        for (std::uint64_t i = 1; sized && i < f.streams; ++i) {
            std::uint64_t size = 0;
            if (!c.Number(&size) || size > f.unpackSize - used) return false;
            s->streamSizes.push_back(size);
            used += size;
        }
        if (f.streams > 0) s->streamSizes.push_back(f.unpackSize - used);
        // Without sizes a block can hold at most one stream, which is then the whole block.
        if (!sized && f.streams > 1) return false;
    }
    if (sized && !c.Number(&id)) return false;
    while (id != kEnd) {
        if (id != kCrc) return false;
        std::uint64_t unknown = 0;
        // Digests are listed only for streams whose CRC is not already known: a block with one
        // stream and its own CRC adds none to the count.
        for (const auto& f : s->folders) unknown += (f.streams == 1 && f.crc) ? 0 : f.streams;
        std::vector<std::optional<std::uint32_t>> digests;
        if (!ReadDigests(c, unknown, &digests) || !c.Number(&id)) return false;
    }
    return true;
}

bool ReadStreams(Cursor& c, Streams* s) {
    for (;;) {
        // The position before the id is kept, so the sub-streams info is stored together with its
        // own id and end mark.
        const std::uint8_t* at = c.Here();
        std::uint64_t id = 0;
        if (!c.Number(&id)) return false;
        bool ok = true;
        switch (id) {
            case kEnd: return true;
            case kPackInfo: ok = ReadPackInfo(c, s); break;
            case kUnpackInfo: ok = ReadUnpackInfo(c, s); break;
            case kSubStreamsInfo:
                ok = ReadSubStreamsInfo(c, s);
                s->haveSubStreams = true;
                s->subStreamsInfo.assign(at, c.Here());
                break;
            default: return false;
        }
        if (!ok) return false;
    }
}

// UTF-16LE to UTF-8; false on a lone surrogate.
bool AppendUtf8(const std::vector<std::uint16_t>& units, std::string* out) {
    // Example: the pair 0xD83D 0xDC00 combines to 0x10000 + (0x3D << 10) + 0x000 = 0x1F400, which
    // is written as four bytes. A high surrogate without a low one after it, or a low one on its
    // own, fails.
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t cp = units[i];
        if (cp >= 0xD800 && cp < 0xDC00) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] >= 0xE000) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (cp >= 0xDC00 && cp < 0xE000) {
            return false;
        }
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xE0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (cp >> 18));
            *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return true;
}

constexpr std::uint64_t kNameProperty = 0x11;
constexpr std::uint64_t kAttributesProperty = 0x15;
// This attribute flag says the high 16 bits hold a POSIX mode, whose type field kUnixTypeMask
// selects.
constexpr std::uint32_t kUnixExtension = 0x8000;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixSymlink = 0120000;
constexpr std::uint32_t kUnixFolder = 0040000;

// Holds only the file properties the layout needs; every other property is skipped by its size.
struct FilesInfo {
    std::vector<bool> empty;          // "has no data" marks
    std::vector<bool> emptyFileBits;  // one per entry without data: an empty file, not a folder
    std::vector<std::string> names;
    std::vector<std::optional<std::uint32_t>> attributes;
};

bool ReadNames(Cursor& c, std::uint64_t size, std::uint64_t files, FilesInfo* info) {
    std::vector<std::uint8_t> bytes;
    // A first byte of zero means the names follow inline; a nonzero one refers elsewhere and
    // fails.
    if (!c.Bytes(size, &bytes) || bytes.empty() || bytes[0] != 0) return false;  // names kept elsewhere
    std::vector<std::uint16_t> units;
    // Names are UTF-16LE units, each ended by a zero unit. Reading stops once `files` names are
    // found, and a trailing odd byte or an unfinished name is ignored. Fewer names than entries
    // fails the parse.
    for (std::size_t i = 1; i + 1 < bytes.size() && info->names.size() < files; i += 2) {
        const std::uint16_t unit = static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8);
        if (unit != 0) {
            units.push_back(unit);
            continue;
        }
        std::string name;
        if (!AppendUtf8(units, &name)) name.clear();  // libarchive's reading judges it
        info->names.push_back(NameBytes(name));
        units.clear();
    }
    return info->names.size() == files;
}

bool ReadAttributes(Cursor& c, std::uint64_t size, std::uint64_t files, FilesInfo* info) {
    std::vector<std::uint8_t> bytes;
    if (!c.Bytes(size, &bytes)) return false;
    // A cursor over just this property's bytes, so the attributes cannot read into the next
    // property.
    Cursor a(bytes);
    std::uint8_t all = 0;
    std::vector<bool> defined;
    if (!a.Byte(&all)) return false;
    if (all != 0) {
        defined.assign(files, true);
    } else if (!a.Bits(files, &defined)) {
        return false;
    }
    std::uint8_t external = 0;
    // The attributes must be inline as well.
    if (!a.Byte(&external) || external != 0) return false;
    for (std::uint64_t i = 0; i < files; ++i) {
        std::uint32_t attributes = 0;
        if (defined[i] && !a.Uint32(&attributes)) return false;
        info->attributes[i] = defined[i] ? std::optional<std::uint32_t>(attributes) : std::nullopt;
    }
    return true;
}

// The entries' "has no data" and "empty file" marks, names and attributes; everything else about
// the entries is libarchive's to read.
bool ReadFilesInfo(Cursor& c, FilesInfo* info) {
    std::uint64_t files = 0;
    // The entry count sizes the mark and attribute vectors, and every per-entry property is
    // indexed by it.
    if (!c.Count(&files)) return false;
    *info = FilesInfo{};  // a header may name the files twice: the last one counts, whole
    info->empty.assign(files, false);
    info->attributes.assign(files, std::nullopt);
    for (;;) {
        std::uint64_t type = 0, size = 0;
        if (!c.Number(&type)) return false;
        if (type == kEnd) break;
        if (!c.Number(&size)) return false;
        if (type == kEmptyStream) {
            std::vector<std::uint8_t> bytes;
            // The bit vector must cover every entry; any extra bytes in it are accepted. Bits are
            // read high bit first, as in Cursor::Bits.
            if (size < (files + 7) / 8 || !c.Bytes(size, &bytes)) return false;
            for (std::uint64_t i = 0; i < files; ++i) info->empty[i] = (bytes[i / 8] >> (7 - i % 8)) & 1;
        } else if (type == kEmptyFile) {
            // Capping size at kMaxCount / 8 keeps size * 8 bits within kMaxCount. These bits are
            // indexed by position among the entries without data, not by entry.
            if (size > kMaxCount / 8 || !c.Bits(size * 8, &info->emptyFileBits)) return false;
        } else if (type == kNameProperty) {
            if (!ReadNames(c, size, files, info)) return false;
        } else if (type == kAttributesProperty) {
            if (!ReadAttributes(c, size, files, info)) return false;
        } else if (!c.Skip(size)) {
            return false;
        }
    }
    // Without a names property, every entry gets an empty name.
    if (info->names.empty()) info->names.assign(files, std::string());
    return true;
}

// The kinds the attributes and marks give, as libarchive reads them: a POSIX mode in the
// attributes' high half names a link or a folder; an entry without data that is not marked an
// empty file is a folder whatever its attributes say.
void EntryKinds(const FilesInfo& files, BlockLayout* layout) {
    // Example: with the marks empty = false, true, true and emptyFileBits = 1, 0, the second entry
    // is an empty file and the third a folder. An entry without data beyond the end of
    // emptyFileBits is a folder too.
    std::size_t emptyIndex = 0;
    for (std::size_t i = 0; i < files.empty.size(); ++i) {
        const std::optional<std::uint32_t>& attributes = files.attributes[i];
        const std::uint32_t type =
            attributes && (*attributes & kUnixExtension) != 0 ? (*attributes >> 16) & kUnixTypeMask : 0;
        bool emptyFolder = false;
        if (files.empty[i]) {
            emptyFolder = emptyIndex >= files.emptyFileBits.size() || !files.emptyFileBits[emptyIndex];
            ++emptyIndex;
        }
        // An entry the marks make a folder is never a link, even if its mode says symlink.
        layout->entryIsLink.push_back(!emptyFolder && type == kUnixSymlink);
        layout->entryIsFolder.push_back(emptyFolder || type == kUnixFolder);
    }
}

// The properties may come in any order. The archive properties and the files info are kept as raw
// bytes, id included, next to the parsed results; when files info appears twice, the last one
// wins.
bool ReadHeader(Cursor& c, SevenZipHeaders* headers) {
    Streams streams;
    FilesInfo files;
    bool haveFiles = false;
    for (;;) {
        const std::uint8_t* at = c.Here();
        std::uint64_t id = 0;
        if (!c.Number(&id)) return false;
        if (id == kEnd) break;
        if (id == kArchiveProperties) {
            for (;;) {
                std::uint64_t type = 0, size = 0;
                if (!c.Number(&type)) return false;
                if (type == kEnd) break;
                if (!c.Number(&size) || !c.Skip(size)) return false;
            }
            headers->archiveProperties.assign(at, c.Here());
        } else if (id == kMainStreamsInfo) {
            if (!ReadStreams(c, &streams)) return false;
        } else if (id == kFilesInfo) {
            if (!ReadFilesInfo(c, &files)) return false;
            headers->filesInfo.assign(at, c.Here());
            haveFiles = true;
        } else {
            return false;
        }
    }
    // A header with no files info is refused.
    if (!haveFiles) return false;
    // Without sub-streams info, each block is one stream of its whole unpacked size.
    if (!streams.haveSubStreams) {
        for (const auto& f : streams.folders) streams.streamSizes.push_back(f.unpackSize);
    }
    // Entries with data take the blocks' streams in order.
    BlockLayout* layout = &headers->layout;
    // Example: block 0 holds streams of 10 and 20 bytes and block 1 one of 5 bytes. Entries A, B
    // (no data), C and D get block 0 at offset 0 with size 10, kNoData, block 0 at offset 10 with
    // size 20, and block 1 at offset 0 with size 5.
    std::size_t folder = 0, stream = 0;
    std::uint64_t usedInFolder = 0, offset = 0;
    EntryKinds(files, layout);
    for (std::size_t i = 0; i < files.empty.size(); ++i) {
        layout->entryNames.push_back(files.names[i]);
        if (files.empty[i]) {
            layout->entryBlocks.push_back(BlockLayout::kNoData);
            layout->entryOffsets.push_back(0);
            layout->entrySizes.push_back(0);
            continue;
        }
        // Blocks whose streams are all taken, or that have none, are passed over, and the offset
        // restarts at zero in each new block.
        while (folder < streams.folders.size() && usedInFolder == streams.folders[folder].streams) {
            ++folder;
            usedInFolder = 0;
            offset = 0;
        }
        // Having more entries with data than there are streams fails the parse.
        if (folder == streams.folders.size() || stream >= streams.streamSizes.size()) return false;
        layout->entryBlocks.push_back(static_cast<int>(folder));
        layout->entryOffsets.push_back(offset);
        layout->entrySizes.push_back(streams.streamSizes[stream]);
        offset += streams.streamSizes[stream++];
        ++usedInFolder;
    }
    // Trailing blocks with no streams left are passed over; a block reached after that still has
    // streams that no entry took.
    while (folder < streams.folders.size() && usedInFolder == streams.folders[folder].streams) {
        ++folder;
        usedInFolder = 0;
    }
    if (folder != streams.folders.size()) return false;  // streams nobody owns
    // Block sizes are recorded for every block in block order, matching the indices stored in
    // entryBlocks.
    for (const auto& f : streams.folders) layout->blockSizes.push_back(f.unpackSize);
    headers->packPos = streams.packPos;
    headers->packSizes = std::move(streams.packSizes);
    headers->packDigests = std::move(streams.packDigests);
    headers->folders = std::move(streams.folders);
    headers->subStreamsInfo = std::move(streams.subStreamsInfo);
    return true;
}

// Succeeds only when exactly `size` bytes are read from `offset`; `out` is resized first either
// way.
bool ReadAt(std::ifstream& in, std::uint64_t offset, std::uint64_t size, std::vector<std::uint8_t>* out) {
    out->resize(size);
    in.seekg(static_cast<std::streamoff>(offset));
    return in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(size)) &&
           static_cast<std::uint64_t>(in.gcount()) == size;
}

// Unpacks a header that was itself packed: one block of one LZMA coder.
bool UnpackHeader(std::ifstream& in, std::uint64_t fileSize, const Streams& s, std::vector<std::uint8_t>* header) {
    static const std::vector<std::uint8_t> kLzma = {0x03, 0x01, 0x01};
    // Only the simplest encoded header is taken: one block, one packed stream, and one coder whose
    // id is kLzma, unpacking to at most kMaxHeaderSize.
    if (s.folders.size() != 1 || s.packSizes.size() != 1) return false;
    const Folder& f = s.folders[0];
    if (f.coders.size() != 1 || f.coders[0].id != kLzma || f.unpackSize > kMaxHeaderSize) return false;
    const std::uint64_t packed = s.packSizes[0];
    // The packed bytes, which start kStartHeaderSize + packPos bytes into the file, must lie
    // within it.
    if (packed > kMaxHeaderSize || s.packPos > fileSize || kStartHeaderSize + s.packPos > fileSize - packed) {
        return false;
    }
    std::vector<std::uint8_t> input;
    if (!ReadAt(in, kStartHeaderSize + s.packPos, packed, &input)) return false;
    // A raw LZMA1 filter chain ended by LZMA_VLI_UNKNOWN. lzma_properties_decode fills its options
    // from the coder's properties and allocates them, and they are released below with std::free.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    const std::vector<std::uint8_t>& properties = f.coders[0].properties;
    if (lzma_properties_decode(&filters[0], nullptr, properties.data(), properties.size()) != LZMA_OK) {
        return false;
    }
    // The dictionary is allocated as the properties say, up to 4 GiB; no match reaches further
    // back than the header's own bytes, so it never needs to be larger than the header.
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // Example: a header that unpacks to 1 MiB with a claimed 64 MiB dictionary gets a 1 MiB
    // dictionary; a very small header gets LZMA_DICT_SIZE_MIN.
    options->dict_size = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, std::min<std::uint64_t>(f.unpackSize, options->dict_size)));
    lzma_stream stream = LZMA_STREAM_INIT;
    // lzma_end below runs even when the decoder could not be set up, which LZMA_STREAM_INIT
    // permits.
    bool ok = lzma_raw_decoder(&stream, filters) == LZMA_OK;
    header->resize(f.unpackSize);
    if (ok) {
        stream.next_in = input.data();
        stream.avail_in = input.size();
        stream.next_out = header->data();
        stream.avail_out = header->size();
        lzma_ret ret = LZMA_OK;
        while (ret == LZMA_OK && stream.avail_out > 0) ret = lzma_code(&stream, LZMA_FINISH);
        ok = stream.avail_out == 0;
    }
    lzma_end(&stream);
    std::free(filters[0].options);
    return ok;
}


}  // namespace

// For an encoded header, gives the file offset and length of its packed bytes, since packPos
// counts from the end of the start header. Gives nothing when the bytes are not an encoded header
// with exactly one packed stream.
std::optional<std::pair<std::uint64_t, std::uint64_t>> PackedHeaderRange(const std::vector<std::uint8_t>& nextHeader) {
    Cursor c(nextHeader);
    std::uint64_t id = 0;
    Streams streams;
    if (!c.Number(&id) || id != kEncodedHeader || !ReadStreams(c, &streams) || streams.packSizes.size() != 1) {
        return std::nullopt;
    }
    return std::make_pair(kStartHeaderSize + streams.packPos, streams.packSizes[0]);
}

// Keeps only the layout; a damaged archive, or one whose headers did not parse, gives nothing.
std::optional<BlockLayout> ReadBlockLayout(const std::string& path) {
    std::optional<SevenZipHeaders> headers = ReadSevenZipHeaders(path);
    if (!headers) return std::nullopt;
    return std::move(headers->layout);
}

std::optional<SevenZipHeaders> ReadSevenZipHeaders(const std::string& path) {
    return ReadArchiveHeaders(path).headers;
}

// Returns a default ArchiveHeaders when the file cannot be read, is not a 7z archive, or its
// headers do not parse. Returns one marked damaged when ReadSevenZipStartHeader refuses the start
// header or a digest does not match.
ArchiveHeaders ReadArchiveHeaders(const std::string& path) {
    ArchiveHeaders damaged;
    damaged.damaged = true;
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    if (end < 0) return {};
    const auto fileSize = static_cast<std::uint64_t>(end);
    std::vector<std::uint8_t> bytes;
    // The signature must open the file, and the start header must fit in it.
    if (fileSize < kStartHeaderSize || !ReadAt(in, 0, kStartHeaderSize, &bytes) ||
        !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) {
        return {};
    }
    const std::optional<SevenZipStartHeader> start = ReadSevenZipStartHeader(bytes.data());
    if (!start) return damaged;
    // headerOffset counts from the end of the start header. The header must be non-empty, at most
    // kMaxHeaderSize, and lie inside the file; offset and size are compared against room as
    // differences, so their sum is never formed.
    const std::uint64_t offset = start->headerOffset;
    const std::uint64_t size = start->headerSize;
    const std::uint64_t room = fileSize - kStartHeaderSize;
    if (size == 0 || size > kMaxHeaderSize || offset > room || size > room - offset) return {};
    std::vector<std::uint8_t> header;
    if (!ReadAt(in, kStartHeaderSize + offset, size, &header)) return {};
    // A CRC mismatch marks the archive as damaged rather than as unparsed.
    if (lzma_crc32(header.data(), header.size(), 0) != start->headerCrc) return damaged;
    // Each pass either parses a plain header and returns, or unpacks an encoded one into `header`
    // for the next pass. After kMaxHeaderLayers encoded layers the parse gives up.
    for (int layer = 0; layer < kMaxHeaderLayers; ++layer) {
        Cursor c(header);
        std::uint64_t id = 0;
        if (!c.Number(&id)) return {};
        if (id == kHeader) {
            SevenZipHeaders headers;
            // The start header's version is carried along with the parsed results.
            headers.version = start->version;
            if (!ReadHeader(c, &headers)) return {};
            return {std::move(headers), false};
        }
        Streams streams;
        std::vector<std::uint8_t> unpacked;
        if (id != kEncodedHeader || !ReadStreams(c, &streams) || !UnpackHeader(in, fileSize, streams, &unpacked)) {
            return {};
        }
        // Unpacked, the header must be the bytes its block's digest was taken of.
        const std::optional<std::uint32_t>& crc = streams.folders[0].crc;
        // Without a block digest, the unpacked header is taken as it is.
        if (crc && lzma_crc32(unpacked.data(), unpacked.size(), 0) != *crc) return damaged;
        header = std::move(unpacked);
    }
    return {};
}

}  // namespace extract
