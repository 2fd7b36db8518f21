#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "extract/during_download/decode_ahead.h"
#include "extract/entries/extract_failure.h"
#include "extract/during_download/staged_extraction.h"
#include "extract/seven_zip_callback.h"

namespace workflow {

// Starts decoding the game archive of `downloadFolder` while it downloads (its ".kv!" file, or the
// archive itself when it is already complete), keeping `dataPackageBytes` free besides for the data
// packages; null when no decoder could be started.
std::unique_ptr<extract::DecodeAhead> StartDecodingArchive(const std::string& downloadFolder,
                                                           std::uint64_t dataPackageBytes);

// Whether writing out what the decoder has made, and waiting for the rest, beats extracting
// from the archive: it does unless the archive's blocks, decoded side by side on several cores,
// would be done before the one decoder has finished.
// Where the archive's extraction is staged during the download, below `downloadFolder`.
std::string StagingFolder(const std::string& downloadFolder);

// Starts extracting the game archive of `downloadFolder` into its staging folder while it
// downloads from `archiveUrl`, its headers fetched ahead by range requests from there; where
// they cannot be, the archive is decoded into a cache as by StartDecodingArchive. Null when no
// thread could be started.
std::unique_ptr<extract::StagedExtraction> StartStagedExtraction(const std::string& downloadFolder,
                                                                 const std::string& archiveUrl,
                                                                 std::uint64_t dataPackageBytes);

bool PreferDecoded(std::uint64_t unpackedTotal, std::uint64_t decodedSoFar, std::size_t blocks, unsigned cores);

// Extracts the archive at `archivePath` into `installFolder`: from `decoded` when it decoded this
// very file and that pays, otherwise (or when that fails in any way) from the archive itself.
// `restarted` is called before a second pass, so the caller can forget what the first one made.
// Extract7z's results; `failure`, when given, the cause of the pass that had the last word.
int ExtractArchive(const std::string& installFolder, const std::string& archivePath,
                   std::shared_ptr<extract::DecodeAhead> decoded, extract::ISevenZipCallback& receiver,
                   const std::function<void()>& restarted, extract::ExtractFailure* failure = nullptr);

// The same, first from `staged` when it staged this very archive: its files are moved into place.
// Any failure of that removes the staged files and is followed by ExtractArchive.
int ExtractStagedArchive(const std::string& installFolder, const std::string& archivePath,
                         std::unique_ptr<extract::StagedExtraction> staged,
                         std::shared_ptr<extract::DecodeAhead> decoded, extract::ISevenZipCallback& receiver,
                         const std::function<void()>& restarted, extract::ExtractFailure* failure = nullptr);

// What the workflow does after an extraction failed, by its cause.
enum class ExtractionVerdict {
    kFetchAgain,  // the archive's fault: it is deleted and fetched again, as a failed check is
    kOutOfSpace,  // the disk is full or the quota spent: the disk-space message; the archive stays
    kEndRun,      // the disk or the folder refused an entry: ExtractionFailureText; the archive stays
};
ExtractionVerdict JudgeExtraction(const extract::ExtractFailure& failure);

// The plain message that ends a run on `failure`: the path and the cause.
std::string ExtractionFailureText(const extract::ExtractFailure& failure);

}  // namespace workflow
