/*
 * Wraps libarchive's 7z reader. It opens either a file path or an ArchiveSource, the latter
 * through read, skip and seek callbacks that share a SourcePosition. NextEntry then turns each
 * header into an EntryInfo, and ReadBlock hands out the current entry's data with its offset,
 * classifying failures from libarchive's message text. Calls run in that order: Open, then
 * NextEntry, then ReadBlock for the entry just returned. ScanUnpackedSize uses only the headers to
 * total the file sizes.
 */
#include "extract/format/seven_zip_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "extract/format/archive_source.h"
#include "extract/entries/entry_path.h"

namespace extract {

// Callback state: the source and the next offset to read. It is held by position_, so its address
// stays fixed while libarchive uses it.
struct SourcePosition {
    ArchiveSource& source;
    std::uint64_t offset = 0;
};

namespace {

// At most this many bytes are requested per read callback; it is also the block size for opening a
// file.
constexpr std::size_t kReadBlockSize = 1 << 20;

// Returns null when no handle can be made or 7z support cannot be added to it, freeing the handle
// in the latter case.
struct archive* NewSevenZipArchive() {
    struct archive* a = archive_read_new();
    if (a != nullptr && archive_read_support_format_7zip(a) != ARCHIVE_OK) {
        archive_read_free(a);
        return nullptr;
    }
    return a;
}

// The hard-link check comes first, so an entry naming a link target is a hard link whatever its
// file type.
EntryKind KindOf(struct archive_entry* e) {
    if (archive_entry_hardlink(e) != nullptr) {
        return EntryKind::kHardlink;
    }
    switch (archive_entry_filetype(e)) {
        case AE_IFREG: return EntryKind::kFile;
        case AE_IFDIR: return EntryKind::kFolder;
        case AE_IFLNK: return EntryKind::kSymlink;
        default: return EntryKind::kOther;
    }
}

// Matches fragments of libarchive's error text, which has no codes for these cases. Leaving off
// the first letter matches both the capitalised and the lower-case word. The checks run in order,
// so a message mentioning CRC is a CRC error even if it names other causes too.
OperationResult ClassifyDataError(const std::string& message) {
    if (message.find("CRC") != std::string::npos) {
        return OperationResult::kCrcError;
    }
    if (message.find("ncrypted") != std::string::npos) {
        return OperationResult::kWrongPassword;
    }
    if (message.find("nsupported") != std::string::npos) {
        return OperationResult::kUnsupportedMethod;
    }
    if (message.find("runcated") != std::string::npos) {
        return OperationResult::kUnexpectedEnd;
    }
    return OperationResult::kDataError;
}

// At or past the source's end it returns 0, which ends the input. Otherwise it reads up to
// kReadBlockSize bytes and advances by what came back. A failed read records the source's error as
// EIO.
la_ssize_t ReadSource(struct archive* a, void* data, const void** buffer) {
    auto* at = static_cast<SourcePosition*>(data);
    *buffer = nullptr;
    if (at->offset >= at->source.Size()) {
        return 0;
    }
    std::size_t size = 0;
    if (!at->source.Read(at->offset, kReadBlockSize, buffer, &size)) {
        archive_set_error(a, EIO, "%s", at->source.Error().c_str());
        return ARCHIVE_FATAL;
    }
    at->offset += size;
    return static_cast<la_ssize_t>(size);
}

// Clamps the request to the bytes left and reports what was skipped, with zero or negative
// requests skipping nothing. Example: size 100, offset 90, request 50 skips 10.
la_int64_t SkipSource(struct archive*, void* data, la_int64_t request) {
    auto* at = static_cast<SourcePosition*>(data);
    const std::uint64_t left = at->source.Size() - std::min(at->offset, at->source.Size());
    const std::uint64_t skipped = request > 0 ? std::min(static_cast<std::uint64_t>(request), left) : 0;
    at->offset += skipped;
    return static_cast<la_int64_t>(skipped);
}

// SEEK_SET leaves base at 0. The end check is written as size - base to avoid overflowing base +
// offset. Example: size 100, at 80, SEEK_CUR 30 is refused because 30 > 20; seeking exactly to the
// end is allowed.
la_int64_t SeekSource(struct archive* a, void* data, la_int64_t offset, int whence) {
    auto* at = static_cast<SourcePosition*>(data);
    const auto size = static_cast<la_int64_t>(at->source.Size());
    la_int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<la_int64_t>(at->offset);
    } else if (whence == SEEK_END) {
        base = size;
    }
    if ((offset < 0 && base + offset < 0) || (offset > 0 && offset > size - base)) {
        archive_set_error(a, EINVAL, "seek outside the archive");
        return ARCHIVE_FATAL;
    }
    at->offset = static_cast<std::uint64_t>(base + offset);
    return base + offset;
}

}  // namespace

bool SevenZipFormatAvailable() {
    struct archive* a = NewSevenZipArchive();
    archive_read_free(a);
    return a != nullptr;
}

SevenZipReader::SevenZipReader() {
    // Entry names are UTF-16 in the archive; libarchive converts them through the thread's
    // character set, so this thread reads them as UTF-8 while the reader lives.
    utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // When the locale cannot be made, the thread keeps its own and the destructor restores
    // nothing. Since uselocale is per thread, the reader must be destroyed on the thread that made
    // it.
    if (utf8_ != nullptr) {
        previous_ = uselocale(utf8_);
    }
}

SevenZipReader::~SevenZipReader() {
    archive_read_free(archive_);
    if (utf8_ != nullptr) {
        uselocale(previous_);
        freelocale(utf8_);
    }
}

OpenStatus SevenZipReader::Open(const std::string& path) {
    struct stat st {};
    // When stat fails, st stays zeroed, so S_ISDIR is false and errno is kept. When stat succeeds
    // on a directory, errno is unset, hence EISDIR.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        openErrno_ = S_ISDIR(st.st_mode) ? EISDIR : errno;
        return OpenStatus::kUnreadable;
    }
    archive_ = NewSevenZipArchive();
    if (archive_ == nullptr) {
        return OpenStatus::kUnreadable;
    }
    return Opened(archive_read_open_filename(archive_, path.c_str(), kReadBlockSize));
}

OpenStatus SevenZipReader::Open(ArchiveSource& source) {
    archive_ = NewSevenZipArchive();
    if (archive_ == nullptr) {
        return OpenStatus::kUnreadable;
    }
    // The reference inside SourcePosition means `source` must outlive the reader.
    position_ = std::make_unique<SourcePosition>(SourcePosition{source});
    archive_read_set_callback_data(archive_, position_.get());
    archive_read_set_read_callback(archive_, ReadSource);
    archive_read_set_skip_callback(archive_, SkipSource);
    // 7z keeps its header at the end: without seeking, libarchive cannot find it.
    archive_read_set_seek_callback(archive_, SeekSource);
    return Opened(archive_read_open1(archive_));
}

OpenStatus SevenZipReader::Opened(int result) {
    // Failures are kNotSevenZip unless libarchive reports a real system errno.
    if (result != ARCHIVE_OK) {
        int err = archive_errno(archive_);
        // A system errno means the file could not be read; libarchive marks content it does
        // not recognise with EILSEQ here, and its own failures with -1.
        bool systemError = err > 0 && err != EILSEQ;
        return systemError ? OpenStatus::kUnreadable : OpenStatus::kNotSevenZip;
    }
    return OpenStatus::kOk;
}

SevenZipReader::Next SevenZipReader::NextEntry(EntryInfo& entry) {
    struct archive_entry* e = nullptr;
    int r = archive_read_next_header(archive_, &e);
    if (r == ARCHIVE_EOF) {
        return Next::kEnd;
    }
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        return Next::kError;
    }
    // Resetting to a fresh EntryInfo keeps nothing from the previous entry.
    entry = EntryInfo{};
    const char* name = archive_entry_pathname_utf8(e);
    if (name != nullptr) {
        entry.name = NameBytes(name);
    }
    // A warning with no name left means the stored name could not be decoded.
    entry.nameReadable = name != nullptr || r == ARCHIVE_OK;
    entry.kind = KindOf(e);
    unsigned perm = archive_entry_perm(e);
    // Permissions of 0 are treated as unset.
    if (perm != 0) {
        entry.permissions = perm;
    }
    if (archive_entry_mtime_is_set(e)) {
        entry.modified = timespec{archive_entry_mtime(e), archive_entry_mtime_nsec(e)};
    }
    // An unset or zero size leaves the default size.
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0) {
        entry.size = static_cast<std::uint64_t>(archive_entry_size(e));
    }
    // A hard link's target is the entry it links to; otherwise this is the symlink target, or
    // null.
    const char* link =
        entry.kind == EntryKind::kHardlink ? archive_entry_hardlink_utf8(e) : archive_entry_symlink_utf8(e);
    if (link != nullptr) {
        entry.linkTarget = NameBytes(link);
    }
    entry.encrypted = archive_entry_is_data_encrypted(e) != 0;
    return Next::kEntry;
}

// Reads the next piece of the current entry's data. `offset` is its position within the entry, and
// `result` is written only on error.
SevenZipReader::Block SevenZipReader::ReadBlock(const void** data, std::size_t* size, std::uint64_t* offset,
                                                OperationResult* result) {
    la_int64_t at = 0;
    int r = archive_read_data_block(archive_, data, size, &at);
    if (r == ARCHIVE_EOF) {
        return Block::kEnd;
    }
    // A negative offset from libarchive is treated as an error as well.
    if (r != ARCHIVE_OK || at < 0) {
        // A warning here is a checksum mismatch: the bytes just read are not to be trusted.
        *result = ClassifyDataError(Error());
        return Block::kError;
    }
    *offset = static_cast<std::uint64_t>(at);
    return Block::kData;
}

std::string SevenZipReader::Error() const {
    // No handle means Open stopped before creating one.
    if (archive_ == nullptr) {
        return "not a readable file";
    }
    const char* message = archive_error_string(archive_);
    return message != nullptr ? message : "damaged archive";
}

// Returns the stat errno before a handle exists. Afterwards it returns 0 unless libarchive holds a
// positive errno other than EILSEQ and EINVAL.
int SevenZipReader::SystemError() const {
    if (archive_ == nullptr) {
        return openErrno_;
    }
    // libarchive marks content it does not understand with EILSEQ, its own failures with -1.
    const int error = archive_errno(archive_);
    return error > 0 && error != EILSEQ && error != EINVAL ? error : 0;
}

// Sums the sizes of regular files only, so links and folders add nothing. A header error after a
// successful open becomes kNotSevenZip, and *total may then hold a partial sum. The error text and
// the optional systemError are filled only on failure.
OpenStatus ScanUnpackedSize(const std::string& path, std::uint64_t* total, std::string* error, int* systemError) {
    SevenZipReader reader;
    OpenStatus status = reader.Open(path);
    *total = 0;
    if (status == OpenStatus::kOk) {
        EntryInfo entry;
        SevenZipReader::Next next;
        // Headers only: libarchive does not unpack data that nobody reads.
        while ((next = reader.NextEntry(entry)) == SevenZipReader::Next::kEntry) {
            if (entry.kind == EntryKind::kFile) {
                *total += entry.size;
            }
        }
        if (next == SevenZipReader::Next::kError) {
            status = OpenStatus::kNotSevenZip;
        }
    }
    if (status != OpenStatus::kOk) {
        *error = reader.Error();
        if (systemError != nullptr) *systemError = reader.SystemError();
    }
    return status;
}

}  // namespace extract
