#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "extract/format/block_layout.h"

namespace workflow {

// What fetching the parts of an archive that a few entries need came to.
struct ArchiveParts {
    enum class Outcome {
        kFetched,      // the file at the path holds every byte extracting the entries reads
        kWholeNeeded,  // the host ignores ranges, or the archive is not the one expected: fetch it whole
        kFailed,       // a request failed
    };
    Outcome outcome = Outcome::kFailed;
    std::uint64_t fetched = 0;        // bytes received
    std::string reason;               // why, for anything but kFetched
    extract::ArchiveHeaders headers;  // kFetched: the headers read from the file, for its extraction
};

// Fetches by range requests from `url` only what extracting `entries` (stored paths) of the 7z
// archive there (`size` bytes as listed) reads: its start header and header, then of each block
// holding them the packed bytes from its start until what they unpack to covers the last of them
// (with room for the reader's look-ahead). They are written at their offsets into a sparse file
// of the archive's size at `path`; nothing else of it is fetched. The header must list every entry
// with the size `sizes` gives (when given) or the archive is not the installed version's.
// `progress` hears the bytes received so far; `stopFlag`, when raised, ends the requests.
ArchiveParts FetchArchiveParts(const std::string& url, std::uint64_t size, const std::set<std::string>& entries,
                               const std::map<std::string, std::uint64_t>& sizes, const std::string& path,
                               const std::function<void(std::uint64_t)>& progress,
                               const std::int32_t* stopFlag = nullptr);

}  // namespace workflow
