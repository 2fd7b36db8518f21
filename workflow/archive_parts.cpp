/*
 * Fetches only the parts of a 7z archive that extracting some entries reads, using HTTP range
 * requests, into a local file of the archive's full size. PartsFile creates that file, and Fetcher
 * writes each received piece at its own offset, counts the bytes received and remembers the size
 * the host reports. FetchArchiveParts fetches the start header and then the header, plus the
 * header's packed bytes when it has them. It reads the headers back from the local file, checks
 * the wanted entries against them, and walks the blocks in packed order, fetching from each needed
 * block only what its plan needs. Any doubt about the host or the archive ends in kWholeNeeded,
 * and a failed request ends in kFailed.
 */
#include "workflow/archive_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "down/https_range.h"
#include "extract/format/block_layout.h"
#include "extract/decode/block_prefix.h"
#include "extract/entries/entry_path.h"
#include "extract/format/read_plan.h"
#include "extract/format/seven_zip_format.h"
#include "extract/format/start_header.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace workflow {
namespace {

namespace sz = extract::sevenzip;

// Unpacked bytes fetched past the last one a block's reader needs: libarchive unpacks ahead of
// what it hands out, and bytes it unpacks must never come from the unfetched rest.
constexpr std::uint64_t kLookAhead = 1 << 20;
// Upper bound on any header length taken from the archive, checked before the fetch, so that a
// damaged field cannot ask for an arbitrarily large range.
constexpr std::uint64_t kMaxHeader = 64 << 20;

class PartsFile {
public:
    // The old file is unlinked and a new one is made with mode 0600, then extended to `size` so
    // that every piece can be written at its archive offset; bytes never fetched stay unwritten.
    PartsFile(const std::string& path, std::uint64_t size) {
        ::unlink(path.c_str());
        fd_.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ok_ = fd_ && ::ftruncate(fd_.Get(), static_cast<off_t>(size)) == 0;
    }
    bool ok() const { return ok_; }
    bool Write(std::uint64_t at, const std::uint8_t* data, std::size_t size) {
        return platform::WriteAllAt(fd_.Get(), {reinterpret_cast<const char*>(data), size}, static_cast<off_t>(at));
    }

private:
    platform::UniqueFd fd_;
    bool ok_ = false;
};

class Fetcher {
public:
    Fetcher(const std::string& url, PartsFile& file, const std::function<void(std::uint64_t)>& progress,
            const std::int32_t* stopFlag)
        : url_(url), file_(file), progress_(progress), stopFlag_(stopFlag) {}

    // Bytes [first, last] into the file (and into `bytes` when given); `enough`, when given, is asked
    // after every piece and ends the request once it says so.
    down::RangeReply::Outcome Get(std::uint64_t first, std::uint64_t last, std::vector<std::uint8_t>* bytes,
                                  const std::function<bool(const std::uint8_t*, std::size_t)>& enough = {}) {
        std::uint64_t at = first;
        bool written = true;
        down::RangeReply reply = down::HttpsGetRange(
            url_, first, last,
            [&](const std::uint8_t* data, std::size_t size) {
                // A host can send more than was asked for, so each piece is cut to what is left of
                // [first, last]. For example, with at 0, last 31 and a 100-byte piece, 32 bytes
                // are kept, and nothing past `last` is written, collected or counted.
                size = static_cast<std::size_t>(std::min<std::uint64_t>(size, last + 1 - at));
                if (!file_.Write(at, data, size)) {
                    written = false;
                    return false;
                }
                if (bytes != nullptr) bytes->insert(bytes->end(), data, data + size);
                at += size;
                fetched_ += size;
                if (progress_) progress_(fetched_);
                // Returning false ends the request, either once the whole range has arrived or
                // when `enough` says the caller has what it needs.
                if (at > last) return false;
                return !enough || !enough(data, size);
            },
            stopFlag_);
        // A reply without a size keeps the size seen before, which is what the listed size is
        // checked against.
        fileSize_ = reply.fileSize != 0 ? reply.fileSize : fileSize_;
        if (!written) return down::RangeReply::Outcome::kFailed;
        // This is only checked when bytes are collected; block fetches ended early by `enough`
        // collect none, so they are not failed here for being short.
        if (reply.outcome == down::RangeReply::Outcome::kDone && bytes != nullptr && at != last + 1) {
            return down::RangeReply::Outcome::kFailed;  // the asked bytes did not all come
        }
        return reply.outcome;
    }
    std::uint64_t fetched() const { return fetched_; }
    std::uint64_t fileSize() const { return fileSize_; }

private:
    std::string url_;
    PartsFile& file_;
    // Held by reference, so the caller's function and file must outlive the Fetcher, as they do
    // within FetchArchiveParts.
    const std::function<void(std::uint64_t)>& progress_;
    const std::int32_t* stopFlag_;
    std::uint64_t fetched_ = 0;
    std::uint64_t fileSize_ = 0;
};

ArchiveParts Result(ArchiveParts::Outcome outcome, const Fetcher& fetcher, std::string reason) {
    ArchiveParts parts;
    parts.outcome = outcome;
    parts.fetched = fetcher.fetched();
    parts.reason = std::move(reason);
    return parts;
}

// Only a host that ignores ranges makes the whole download the way on; every other reply outcome
// counts as a failed request.
ArchiveParts FromReply(down::RangeReply::Outcome outcome, const Fetcher& fetcher) {
    if (outcome == down::RangeReply::Outcome::kIgnored) {
        return Result(ArchiveParts::Outcome::kWholeNeeded, fetcher, "the host does not serve parts of files");
    }
    return Result(ArchiveParts::Outcome::kFailed, fetcher, "a part of the archive could not be fetched");
}

// The header names every entry with the size the install wrote for it.
std::string Mismatch(const extract::BlockLayout& layout, const std::set<std::string>& entries,
                     const std::map<std::string, std::uint64_t>& sizes) {
    // Entries are matched by their stored paths, and a name listed twice keeps the size from its
    // last listing.
    std::map<std::string, std::uint64_t> listed;
    for (std::size_t i = 0; i < layout.entryNames.size(); ++i) {
        listed[extract::StoredPath(layout.entryNames[i])] = layout.entrySizes[i];
    }
    for (const std::string& entry : entries) {
        const auto found = listed.find(entry);
        if (found == listed.end()) return "the archive holds no " + entry;
        const auto expected = sizes.find(entry);
        // An entry missing from `sizes` is accepted at any size.
        if (expected != sizes.end() && expected->second != found->second) {
            return "the archive's " + entry + " is not the installed version's";
        }
    }
    return {};
}

}  // namespace

ArchiveParts FetchArchiveParts(const std::string& url, std::uint64_t size, const std::set<std::string>& entries,
                               const std::map<std::string, std::uint64_t>& sizes, const std::string& path,
                               const std::function<void(std::uint64_t)>& progress, const std::int32_t* stopFlag) {
    PartsFile file(path, size);
    Fetcher fetcher(url, file, progress, stopFlag);
    if (!file.ok()) return Result(ArchiveParts::Outcome::kWholeNeeded, fetcher, "no room for the archive's parts");
    if (size < sz::kStartHeaderSize) return Result(ArchiveParts::Outcome::kWholeNeeded, fetcher, "a short archive");

    std::vector<std::uint8_t> start;
    if (auto got = fetcher.Get(0, sz::kStartHeaderSize - 1, &start); got != down::RangeReply::Outcome::kDone) {
        return FromReply(got, fetcher);
    }
    // A host that reports another size, or no size at all, is serving a different file from the
    // listed one.
    if (fetcher.fileSize() != size ||
        !std::equal(std::begin(sz::kSignature), std::end(sz::kSignature), start.begin())) {
        return Result(ArchiveParts::Outcome::kWholeNeeded, fetcher, "the archive is not the listed one");
    }
    const std::optional<extract::SevenZipStartHeader> fields = extract::ReadSevenZipStartHeader(start.data());
    if (!fields) return Result(ArchiveParts::Outcome::kWholeNeeded, fetcher, "the archive's start header is damaged");
    const std::uint64_t offset = fields->headerOffset, length = fields->headerSize;
    const std::uint64_t room = size - sz::kStartHeaderSize;
    // These bounds are free of overflow: the header must lie within the bytes after the start
    // header. With room 968, offset 900 and length 100 fail, since 100 > 968 - 900.
    if (length == 0 || length > kMaxHeader || offset > room || length > room - offset) {
        return Result(ArchiveParts::Outcome::kWholeNeeded, fetcher, "the archive's start header is damaged");
    }
    std::vector<std::uint8_t> header;
    const std::uint64_t headerAt = sz::kStartHeaderSize + offset;
    if (auto got = fetcher.Get(headerAt, headerAt + length - 1, &header); got != down::RangeReply::Outcome::kDone) {
        return FromReply(got, fetcher);
    }
    // A packed header only names where its packed bytes lie. They are fetched so that the header
    // reader below finds them in the local file, and they are collected only so that an incomplete
    // reply counts as a failure.
    if (auto packed = extract::PackedHeaderRange(header)) {
        if (packed->second == 0 || packed->second > kMaxHeader || packed->first > size ||
            packed->second > size - packed->first) {
            return Result(ArchiveParts::Outcome::kWholeNeeded, fetcher, "the archive's header is damaged");
        }
        std::vector<std::uint8_t> ignored;
        if (auto got = fetcher.Get(packed->first, packed->first + packed->second - 1, &ignored);
            got != down::RangeReply::Outcome::kDone) {
            return FromReply(got, fetcher);
        }
    }
    // Read from the parts file, which now holds every byte the headers need at its archive offset.
    extract::ArchiveHeaders read = extract::ReadArchiveHeaders(path);
    const std::optional<extract::SevenZipHeaders>& headers = read.headers;
    if (!headers) return Result(ArchiveParts::Outcome::kWholeNeeded, fetcher, "the archive's header cannot be read");
    if (std::string why = Mismatch(headers->layout, entries, sizes); !why.empty()) {
        return Result(ArchiveParts::Outcome::kWholeNeeded, fetcher, why);
    }

    const extract::ReadPlan plan = extract::PlanReading(headers->layout, entries);
    // Packed streams follow one another from packPos in block order, so packedAt and stream
    // advance for every block, needed or not.
    std::uint64_t packedAt = sz::kStartHeaderSize + headers->packPos;
    std::size_t stream = 0;
    for (std::size_t b = 0; b < headers->folders.size(); ++b) {
        const extract::SevenZipFolder& folder = headers->folders[b];
        const std::size_t streams = folder.packedStreams.size();
        std::uint64_t packed = 0;
        for (std::size_t s = 0; s < streams && stream + s < headers->packSizes.size(); ++s) {
            packed += headers->packSizes[stream + s];
        }
        // A need of 0, when the block holds none of the entries or lies beyond the plan, skips the
        // fetch.
        const std::uint64_t need = b < plan.blockNeeds.size() ? plan.blockNeeds[b] : 0;
        if (need > 0 && packed > 0) {
            if (packedAt > size || packed > size - packedAt) {
                return Result(ArchiveParts::Outcome::kWholeNeeded, fetcher, "the archive's header is damaged");
            }
            const std::uint64_t target = need + kLookAhead;
            down::RangeReply::Outcome got;
            // The target is the need plus the look-ahead: a 3 MiB need gives 4 MiB. When a prefix
            // can be counted and the target falls short of the block's size, the fetch of a 10 MiB
            // block stops once its prefix unpacks to 4 MiB. Otherwise the block's packed bytes are
            // fetched whole.
            if (extract::BlockPrefix::Countable(folder) && target < folder.unpackSize) {
                extract::BlockPrefix prefix(folder);
                bool valid = true;
                got =
                    fetcher.Get(packedAt, packedAt + packed - 1, nullptr, [&](const std::uint8_t* data, std::size_t n) {
                        valid = prefix.Feed(data, n);
                        return !valid || prefix.Unpacked() >= target;
                    });
                // A prefix that does not unpack means the entries cannot be extracted from parts.
                if (!valid) return Result(ArchiveParts::Outcome::kWholeNeeded, fetcher, "a block does not unpack");
            } else {
                got = fetcher.Get(packedAt, packedAt + packed - 1, nullptr);
            }
            if (got != down::RangeReply::Outcome::kDone) return FromReply(got, fetcher);
        }
        packedAt += packed;
        stream += streams;
    }
    ArchiveParts fetched = Result(ArchiveParts::Outcome::kFetched, fetcher, {});
    fetched.headers = std::move(read);
    return fetched;
}

}  // namespace workflow
