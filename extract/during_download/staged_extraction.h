#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extract/during_download/decode_ahead.h"
#include "extract/entries/extract_failure.h"
#include "extract/seven_zip_callback.h"

namespace extract {

// `length` bytes at `offset` of the archive, fetched from where it is being downloaded from.
using FetchArchiveRange =
    std::function<bool(std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>* bytes)>;

// Extracts a 7z archive while it is still being downloaded, into a staging folder on the output
// folder's file system, so that once the archive has passed its check the files only have to be
// renamed into place. The entry list is fetched from the archive's end (by `fetch`) before the
// download gets there; the blocks are decoded from the growing file and written out as they come,
// through a bounded window of memory, with every rule of the extraction. Owns one thread, joined by
// the destructor, which also removes whatever was staged. When the archive's headers cannot be
// had or read this way, it starts today's decoder into a cache instead (TakeCacheDecoder()).
class StagedExtraction {
public:
    struct Options {
        std::vector<std::string> archivePaths;  // the download's temporary name, then its final one
        std::string stagingFolder;              // made here, removed first if it exists; ends with '/'
        std::string cacheFolder;                // for the fallback decoder's cache
        std::uint64_t reserve = 0;              // bytes other downloads to the same disk may still need
        std::size_t window = 32u << 20;
        FetchArchiveRange fetch;
    };

    // Null when no thread can be started.
    static std::unique_ptr<StagedExtraction> Start(Options options);
    ~StagedExtraction();
    StagedExtraction(const StagedExtraction&) = delete;
    StagedExtraction& operator=(const StagedExtraction&) = delete;

    // Waits until the archive's headers were fetched or given up; then hands over the decoder into
    // a cache started when staging could not start (once; null when staging runs).
    std::shared_ptr<DecodeAhead> TakeCacheDecoder();

    // After the whole archive at `archivePath` has passed its check: waits for the staging to end,
    // confirms it used this very archive's headers and decoded its every block, then moves the
    // staged tree into `outputFolder` (ending with '/'), telling `receiver` what the extraction
    // would. False, with `why`, when the staged files cannot be used; the caller then extracts
    // from the archive (a failed move may have left some files in place, all of them the
    // archive's).
    bool Finish(const std::string& archivePath, const std::string& outputFolder, ISevenZipCallback& receiver,
                std::string* why);

    // Removes the staging folder of an earlier run left by a kill.
    static void RemoveStale(const std::string& stagingFolder);

private:
    struct Run;
    explicit StagedExtraction(std::unique_ptr<Run> run);
    std::unique_ptr<Run> run_;
};

}  // namespace extract
