#include "workflow/repair_jobs.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "down/nn_down.h"
#include "extract/decompress_progress.h"
#include "extract/extract7z.h"
#include "workflow/archive_extraction.h"
#include "workflow/archive_parts.h"
#include "workflow/package_fetch.h"
#include "workflow/package_list.h"
#include "workflow/progress_display.h"

namespace workflow {
namespace {

constexpr char kPartsSuffix[] = ".parts";

bool IsParts(const std::string& path) {
    return path.size() > sizeof kPartsSuffix - 1 &&
           path.compare(path.size() - (sizeof kPartsSuffix - 1), std::string::npos, kPartsSuffix) == 0;
}

// The archive's progress as the engine gives it, so the display counts what the parts bring.
void ShowFetched(platform::WindowHandle window, const std::string& url, std::uint64_t received, double size) {
    if (window == nullptr) return;
    FileJob job{};
    job.kind = kKindArchive;
    job.status = 1;
    job.window = window;
    std::strncpy(job.url, url.c_str(), sizeof job.url - 1);
    job.bytesDone = static_cast<std::int64_t>(received);
    job.lastReportedBytes = job.bytesDone;
    job.remoteLength = size;
    platform::SendTo(window, WM_DOWN_PROGRESS, reinterpret_cast<std::uintptr_t>(&job), NN_PROGRESS_RUNNING);
}

// Only the parts of the archive that extracting `entries` reads, into "<archive>.parts"; nullopt
// when the whole archive is to be fetched instead (`note` says why). `headers` gets the headers read
// from the parts, for their extraction.
std::optional<ArchiveDone> FetchParts(const DownloadRequest& request, const std::set<std::string>& entries,
                                      const InstallManifest& manifest, std::string* note,
                                      extract::ArchiveHeaders* headers) {
    if (!request.packages) return std::nullopt;
    const PackageRecord* record = FindListed(request.packages->packages, kArchiveName);
    if (record == nullptr || request.packages->archiveEntries.size() != 1) return std::nullopt;
    std::map<std::string, std::uint64_t> sizes;
    for (const extract::WrittenEntry& e : manifest.entries) {
        if (e.kind == extract::EntryKind::kFile) sizes[e.path] = e.size;
    }
    const std::string url = request.baseUrl + request.packages->archiveEntries[0];
    const std::string path = request.folder + "/" + kArchiveName + kPartsSuffix;
    const auto size = static_cast<std::uint64_t>(record->size);
    const auto window = static_cast<platform::WindowHandle>(request.window);
    ArchiveParts parts = FetchArchiveParts(url, size, entries, sizes, path,
                                           [&](std::uint64_t bytes) { ShowFetched(window, url, bytes, record->size); });
    if (parts.outcome != ArchiveParts::Outcome::kFetched) {
        ::unlink(path.c_str());
        *note = "Fetching the whole archive: " + parts.reason + ".";
        return std::nullopt;
    }
    ShowFetched(window, url, parts.fetched, record->size);
    *headers = std::move(parts.headers);
    ArchiveDone done;
    done.fetch = FetchOutcome::kComplete;
    done.checked = true;  // every part read is checked against the header's CRCs as it is extracted
    done.path = path;
    done.note = "Fetched " + std::to_string(parts.fetched) + " bytes of the archive's " + std::to_string(size) + ".";
    return done;
}

class EngineRepairJobs final : public RepairJobs {
public:
    CheckResult Verify(const std::string& installFolder, const InstallManifest& manifest,
                       std::atomic<std::uint64_t>* bytesDone) override {
        return CheckInstall(installFolder, manifest, bytesDone);
    }

    ArchiveDone FetchDamagedArchive(InstallJobs& jobs, const DownloadRequest& request,
                                    const std::set<std::string>& entries, const InstallManifest& manifest,
                                    bool whole) override {
        std::string note;
        if (!whole) {
            extract::ArchiveHeaders headers;
            if (std::optional<ArchiveDone> parts = FetchParts(request, entries, manifest, &note, &headers)) {
                const std::lock_guard lock(partsMutex_);
                partsPath_ = parts->path;
                partsHeaders_ = std::move(headers);
                return *parts;
            }
        }
        DownloadRequest all = request;
        all.decodeAhead = false;  // only a few entries are extracted again
        ArchiveDone done = jobs.FetchArchive(all);
        done.note = note;
        return done;
    }

    ExtractDone ExtractEntries(const std::string& installFolder, const std::string& archivePath,
                               std::shared_ptr<extract::DecodeAhead>, const std::set<std::string>& entries,
                               platform::WindowHandle progress) override {
        extract::CDeCompressProgress receiver;
        receiver.Bind(progress);
        extract::ExtractFailure failure;
        ExtractDone done;
        // The parts' headers were read when they were fetched; any other archive is read here.
        std::optional<extract::ArchiveHeaders> headers;
        {
            const std::lock_guard lock(partsMutex_);
            if (!partsPath_.empty() && partsPath_ == archivePath) headers = std::move(partsHeaders_);
            partsPath_.clear();
        }
        done.code = headers ? extract::Extract7zEntries(installFolder.c_str(), archivePath.c_str(), *headers, &receiver,
                                                        &entries, &failure)
                            : extract::Extract7zEntries(installFolder.c_str(), archivePath.c_str(), &receiver, &entries,
                                                        &failure);
        done.outcome = ToExtractOutcome(done.code);
        if (done.outcome != ExtractOutcome::kExtracted) {
            done.verdict = JudgeExtraction(failure);
            done.failureText = ExtractionFailureText(failure);
            // Parts that do not read as the header said: the whole archive has the last word.
            done.partsUnreadable = IsParts(archivePath) && failure.kind == extract::FailureKind::kArchive;
            if (done.partsUnreadable) done.failureText = failure.reason;
        }
        return done;
    }

private:
    std::mutex partsMutex_;  // the jobs run on worker threads, one after the other
    std::string partsPath_;
    extract::ArchiveHeaders partsHeaders_;
};

}  // namespace

std::unique_ptr<RepairJobs> MakeEngineRepairJobs() {
    return std::make_unique<EngineRepairJobs>();
}

}  // namespace workflow
