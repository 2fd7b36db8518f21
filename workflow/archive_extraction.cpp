#include "workflow/archive_extraction.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "down/down_log.h"
#include "down/https_range.h"
#include "extract/format/block_layout.h"
#include "extract/plain/decoded_extraction.h"
#include "extract/extract7z.h"
#include "extract/during_download/stored_copy.h"
#include "workflow/package_fetch.h"
#include "platform/errno_text.h"

namespace workflow {

std::unique_ptr<extract::DecodeAhead> StartDecodingArchive(const std::string& downloadFolder,
                                                           std::uint64_t dataPackageBytes) {
    const std::string archive = downloadFolder + "/" + kArchiveName;
    // The downloader writes the ".kv!" file and renames it when complete.
    return extract::DecodeAhead::Start({archive + ".kv!", archive}, downloadFolder, dataPackageBytes);
}

// A host slower than this to give a few KiB is left to the download; a stop waits no longer.
constexpr long kHeaderFetchSeconds = 5;

std::string StagingFolder(const std::string& downloadFolder) {
    return downloadFolder + "/staged/";
}

std::unique_ptr<extract::StagedExtraction> StartStagedExtraction(const std::string& downloadFolder,
                                                                 const std::string& archiveUrl,
                                                                 std::uint64_t dataPackageBytes) {
    const std::string archive = downloadFolder + "/" + kArchiveName;
    extract::StagedExtraction::Options options;
    options.archivePaths = {archive + ".kv!", archive};
    options.stagingFolder = StagingFolder(downloadFolder);
    options.cacheFolder = downloadFolder;
    options.reserve = dataPackageBytes;
    options.fetch = [archiveUrl](std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>* bytes) {
        return down::HttpsGetRange(archiveUrl, offset, length, bytes, kHeaderFetchSeconds);
    };
    return extract::StagedExtraction::Start(std::move(options));
}

bool PreferDecoded(std::uint64_t unpackedTotal, std::uint64_t decodedSoFar, std::size_t blocks, unsigned cores) {
    const std::uint64_t sideBySide = std::max<std::uint64_t>(1, std::min<std::uint64_t>(blocks, cores));
    const std::uint64_t left = unpackedTotal - std::min(unpackedTotal, decodedSoFar);
    return left <= unpackedTotal / sideBySide;
}

namespace {

// The archive is complete and in place when the extraction starts: a decoder still looking for
// it finds it at its next look.
constexpr std::chrono::milliseconds kDecoderOpens{1000};

// Why the decoded blocks are not used for `archivePath`, whose headers are `headers`; empty when
// they are.
std::string WhyNotDecoded(const extract::DecodeAhead* decoded, const std::string& archivePath,
                          const std::optional<extract::SevenZipHeaders>& headers) {
    if (decoded == nullptr) return "no decoder ran";
    if (!headers) return "the archive's headers are not understood";
    if (!extract::BlocksAreDecodable(*headers)) return "its blocks are not LZMA2 blocks packed one after another";
    if (!decoded->Reads(archivePath, kDecoderOpens)) return "it decoded another file";
    if (decoded->GaveUp()) {
        const int error = decoded->CacheWriteError();
        return error != 0 ? "the decoder gave up: its cache could not be written: " + platform::ErrnoText(error)
                          : std::string("the decoder gave up");
    }
    std::uint64_t total = 0;
    for (const auto& block : headers->folders) total += block.unpackSize;
    if (!PreferDecoded(total, decoded->Decoded(), headers->folders.size(), std::thread::hardware_concurrency())) {
        return "its blocks decode sooner side by side";
    }
    return {};
}

}  // namespace

int ExtractArchive(const std::string& installFolder, const std::string& archivePath,
                   std::shared_ptr<extract::DecodeAhead> decoded, extract::ISevenZipCallback& receiver,
                   const std::function<void()>& restarted, extract::ExtractFailure* failure) {
    // Read once: the decoded blocks' write-out and the extraction from the archive both go by them.
    const extract::ArchiveHeaders headers = extract::ReadArchiveHeaders(archivePath);
    std::string why = WhyNotDecoded(decoded.get(), archivePath, headers.headers);
    if (why.empty()) {
        down::DownLog("extraction: writing out the blocks decoded during the download\n");
        extract::ExtractFailure first;
        const int result = extract::Extract7zDecoded(installFolder.c_str(), archivePath.c_str(), *headers.headers,
                                                     *decoded, &receiver, &first);
        if (result == 0) {
            if (failure != nullptr) *failure = {};
            return 0;
        }
        // Whatever went wrong, the archive itself has the last word: even a full disk, since the
        // decoder's cache is freed before that pass.
        why = "writing them out gave " + std::to_string(result) + " (" + extract::FailureMessage(first) + ")";
        restarted();
    }
    down::DownLog("extraction: from the archive (decoded blocks not used: %s)\n", why.c_str());
    decoded.reset();  // its cache's space goes back before the files are written
    return extract::Extract7z(installFolder.c_str(), archivePath.c_str(), headers, &receiver, failure);
}

int ExtractStagedArchive(const std::string& installFolder, const std::string& archivePath,
                         std::unique_ptr<extract::StagedExtraction> staged,
                         std::shared_ptr<extract::DecodeAhead> decoded, extract::ISevenZipCallback& receiver,
                         const std::function<void()>& restarted, extract::ExtractFailure* failure) {
    if (staged != nullptr) {
        std::string why;
        if (staged->Finish(archivePath, installFolder, receiver, &why)) {
            down::DownLog("extraction: the files staged during the download moved into place\n");
            if (failure != nullptr) *failure = {};
            return 0;
        }
        down::DownLog("extraction: staged files not used: %s\n", why.c_str());
        staged.reset();  // the staged files go before the archive is extracted again
        restarted();
    }
    return ExtractArchive(installFolder, archivePath, std::move(decoded), receiver, restarted, failure);
}

ExtractionVerdict JudgeExtraction(const extract::ExtractFailure& failure) {
    switch (failure.kind) {
        case extract::FailureKind::kNoSpace: return ExtractionVerdict::kOutOfSpace;
        case extract::FailureKind::kDisk:
            return extract::IsOutOfSpace(failure.error) ? ExtractionVerdict::kOutOfSpace : ExtractionVerdict::kEndRun;
        case extract::FailureKind::kRefused: return ExtractionVerdict::kEndRun;
        case extract::FailureKind::kArchive:
        case extract::FailureKind::kNone: break;
    }
    return ExtractionVerdict::kFetchAgain;
}

std::string ExtractionFailureText(const extract::ExtractFailure& failure) {
    return std::string("Extracting ") + kArchiveName + " stopped at " + extract::FailureMessage(failure) + ".";
}

}  // namespace workflow
