#pragma once

#include <optional>
#include <set>
#include <string>

#include "extract/entries/extract_failure.h"
#include "extract/format/block_layout.h"
#include "extract/seven_zip_callback.h"

namespace extract {

class ArchiveSource;

// Extracts every entry of the 7z archive at `archivePath` into `outputFolder` (UTF-8 paths),
// reporting progress to `receiver` when it is not null. Its result is one of these numbers (the
// workflow maps them onto its own outcomes in one place):
constexpr int kExtractOk = 0;             // extracted without failure
constexpr int kExtractNoArchivePath = 1;  // `archivePath` is null
// Not a 7z archive, the output folder cannot be created, or an entry cannot be written, is
// damaged, is encrypted, or would land outside the output folder.
constexpr int kExtractFailed = 4;
// The unpacked archive is larger than the free space of the output folder that the user may use:
// refused before anything is written.
constexpr int kExtractNoSpace = 5;
// No 7z support in the archive library, the archive file cannot be read (missing, a folder,
// unreadable), or an unexpected failure.
constexpr int kExtractFatal = 6;
// `failure`, when given, gets the cause of any result but kExtractOk: the disk's (with its errno),
// an entry the output folder's rules refused, or the archive's; with the path concerned.

// `headers`: the archive's, read once for this extraction (ReadArchiveHeaders) and used by every
// path it takes. Damaged, the archive is refused as damaged (4) before anything is written; where
// they did not parse, one pass of libarchive alone extracts. Every entry libarchive hands out
// must agree with them (name, size, folder or link), or the archive counts as damaged (4).
int Extract7z(const char* outputFolder, const char* archivePath, const ArchiveHeaders& headers,
              ISevenZipCallback* receiver, ExtractFailure* failure = nullptr);

// The same, the headers read here.
int Extract7z(const char* outputFolder, const char* archivePath, ISevenZipCallback* receiver,
              ExtractFailure* failure = nullptr);

// The same for the entries whose stored paths `only` holds (every entry when null); the others
// are skipped without touching what stands on disk for them.
int Extract7zEntries(const char* outputFolder, const char* archivePath, ISevenZipCallback* receiver,
                     const std::set<std::string>* only, ExtractFailure* failure = nullptr);
// The same with the headers already read for this archive (as by Extract7z above).
int Extract7zEntries(const char* outputFolder, const char* archivePath, const ArchiveHeaders& headers,
                     ISevenZipCallback* receiver, const std::set<std::string>* only, ExtractFailure* failure = nullptr);

// The same for every entry, read from `source`: the bytes of an archive holding the entries
// `headers` list, which `archivePath` holds too and whose sizes serve the free-space check.
int Extract7zFromSource(const char* outputFolder, const char* archivePath, const SevenZipHeaders& headers,
                        ISevenZipCallback* receiver, ArchiveSource& source, ExtractFailure* failure = nullptr);

}  // namespace extract
