/*
 * Turns the download engine, the package checks and the 7z extraction into the blocking jobs of an
 * install, each returning a plain result record. The To* functions map engine codes and transfer
 * failures into the workflow's own outcome and cause enums. FetchArchive may start an extraction
 * staged beside the download. When the archive arrives and passes its check, that staging is
 * parked in staged_ under a mutex, and Extract later takes it from another thread, so Extract sees
 * a staging only after a FetchArchive that completed and checked. The first FetchArchive of the
 * object also clears staging left behind by an earlier process.
 */
#include "workflow/install_jobs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <atomic>
#include <mutex>

#include "down/down_api.h"
#include "down/file_restarts.h"
#include "extract/decompress_progress.h"
#include "extract/extract7z.h"
#include "verify/growing_digest.h"
#include "verify/package_check.h"
#include "workflow/archive_extraction.h"
#include "workflow/desktop_entry.h"
#include "workflow/drive_space.h"
#include "workflow/game_launch.h"
#include "workflow/host_probe.h"
#include "workflow/install_record.h"
#include "workflow/package_fetch.h"
#include "workflow/package_list.h"
#include "workflow/version_fetch.h"

namespace workflow {

// Maps the engine's integer result. 1 is a finished download, 2 is a file already on disk and
// valid, and down::kStopped is a stopped stop group. Any other value, 0 and negatives included,
// counts as kFailed.
FetchOutcome ToFetchOutcome(int engineResult) {
    switch (engineResult) {
        case 1: return FetchOutcome::kComplete;
        case 2: return FetchOutcome::kAlreadyValid;
        case down::kStopped: return FetchOutcome::kStopped;
        default: return FetchOutcome::kFailed;
    }
}

// Groups transfer failures into the causes the user sees. The read-only, permission, name-length
// and generic disk errors all become kDiskRefused. kNone and kOther fall through to
// kDownloadFailed, so a successful transfer passed here also yields kDownloadFailed.
FailureCause ToFailureCause(down::TransferFailure failure) {
    switch (failure) {
        case down::TransferFailure::kNameNotFound: return FailureCause::kNameNotFound;
        case down::TransferFailure::kRefused: return FailureCause::kConnectionRefused;
        case down::TransferFailure::kUnreachable: return FailureCause::kHostUnreachable;
        case down::TransferFailure::kCertificate: return FailureCause::kCertificateRefused;
        case down::TransferFailure::kNotFound: return FailureCause::kMissingOnHosts;
        case down::TransferFailure::kServerError: return FailureCause::kServerError;
        case down::TransferFailure::kDiskFull: return FailureCause::kDiskFull;
        case down::TransferFailure::kDamaged: return FailureCause::kFileDamaged;
        case down::TransferFailure::kWrongSize: return FailureCause::kWrongSize;
        case down::TransferFailure::kReadOnlyDisk:
        case down::TransferFailure::kNoPermission:
        case down::TransferFailure::kNameTooLong:
        case down::TransferFailure::kDiskError: return FailureCause::kDiskRefused;
        case down::TransferFailure::kNone:
        case down::TransferFailure::kOther: break;
    }
    return FailureCause::kDownloadFailed;
}

// 0 is success and extract::kExtractNoSpace is a disk that ran out of room. Every other code is
// kFailed, whose details are read from the ExtractFailure record instead.
ExtractOutcome ToExtractOutcome(int extractResult) {
    switch (extractResult) {
        case 0: return ExtractOutcome::kExtracted;
        case extract::kExtractNoSpace: return ExtractOutcome::kNoSpace;
        default: return ExtractOutcome::kFailed;
    }
}

// Empty, "." and ".." are refused because, as a path segment, they name no folder of their own.
// Otherwise each byte must be an ASCII letter, digit, '.', '_' or '-'. For example, "1.2.3-b"
// passes and "1.2/3" fails at '/'.
bool IsSafeVersion(const std::string& version) {
    if (version.empty() || version == "." || version == "..") return false;
    for (char c : version) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

namespace {

// What the data packages of `set` take on disk once downloaded.
std::uint64_t DataPackageBytes(const PackageSet& set) {
    // Converts MiB to bytes, so 2.5 MiB gives 2621440. The negated comparison sends NaN as well as
    // zero and negatives to 0. Values at or above 1.8e19, close to the uint64 limit of about
    // 1.84e19, give the maximum instead of going through the cast.
    const double bytes = set.dataMiB * 1048576.0;
    if (!(bytes > 0)) return 0;
    return bytes < 1.8e19 ? static_cast<std::uint64_t>(bytes) : std::numeric_limits<std::uint64_t>::max();
}

// Passes the extraction's progress on and keeps what it made.
class WrittenRecorder final : public extract::ISevenZipCallback {
public:
    // Both are borrowed, so the progress receiver and the vector must outlive the recorder;
    // Extract keeps all three on its stack for the whole extraction.
    WrittenRecorder(extract::ISevenZipCallback& progress, std::vector<extract::WrittenEntry>* written)
        : progress_(progress), written_(written) {}
    void SetTotal(std::uint64_t total) override { progress_.SetTotal(total); }
    void SetCompleted(const std::uint64_t* completed) override { progress_.SetCompleted(completed); }
    void Notify(std::uintptr_t value) override { progress_.Notify(value); }
    void FileExtracted(const char* path) override { progress_.FileExtracted(path); }
    // This is the one callback not forwarded: each written entry is appended to the caller's list,
    // which becomes ExtractDone::written.
    void EntryWritten(const extract::WrittenEntry& entry) override { written_->push_back(entry); }

private:
    extract::ISevenZipCallback& progress_;
    std::vector<extract::WrittenEntry>* written_;
};

// The owner-thread methods forward one to one to free functions. The job methods share the only
// cross-thread state: the parked staged extraction and the stale-staging flag.
class EngineJobs final : public InstallJobs {
public:
    // probe_ is built from the member hosts_, not from the argument, which works because hosts_ is
    // declared before probe_ and so is constructed first.
    explicit EngineJobs(const HostUrls& hosts) : hosts_(hosts), probe_(hosts_) {}

    void StartProbe() override { probe_.Start(); }
    std::string ProbeResult() override { return probe_.Result(); }
    std::string WaitForProbe(std::chrono::milliseconds limit) override {
        // The probe takes its limit as an int count of milliseconds.
        return probe_.WaitForResult(static_cast<int>(limit.count()));
    }
    std::uint64_t FreeSpaceGB(const std::string& folder, View& view) override {
        return workflow::FreeSpaceGB(folder, &view);
    }
    std::uint64_t NewStopGroup() override { return down::NewStopGroup(); }
    void StopGroup(std::uint64_t group) override { down::StopGroup(group); }
    // Any unlink error, a file already missing included, is ignored.
    void DeleteFile(const std::string& path) override { ::unlink(path.c_str()); }
    void CreateShortcut(const std::string& installFolder) override { CreateDesktopShortcut(installFolder); }
    std::string GameStartProblem(const std::string& installFolder) override {
        return workflow::GameStartProblem(installFolder);
    }
    std::string LaunchGame(const std::string& installFolder) override {
        std::string error;
        // A non-negative launcher result counts as started. A failure without text gets a generic
        // message, so the empty-means-started rule of the interface still holds.
        if (workflow::LaunchGame(installFolder, &error) >= 0) return {};
        return error.empty() ? std::string("The game could not be started.") : error;
    }
    void RecordInstall(const std::string& installFolder) override { workflow::RecordInstall(installFolder); }

    ListDone FetchVersionAndList(const ListRequest& request) override {
        ListDone done;
        done.version = request.version;
        // The hosts are asked only when the request brought no version. The primary is asked
        // first, then the secondary, and each failed host leaves its code in versionErrors for the
        // stepper to record; with both failing, kNoVersion follows.
        if (done.version.empty()) {
            done.version = FetchVersion(hosts_.primary, hosts_.primaryHttp, &done.cause);
            if (done.version.empty()) {
                done.versionErrors.push_back(ErrorCode::kPrimaryHostFailed);
                done.version = FetchVersion(hosts_.secondary, hosts_.secondaryHttp, &done.cause);
                if (done.version.empty()) {
                    done.versionErrors.push_back(ErrorCode::kSecondaryHostFailed);
                    done.versionErrors.push_back(ErrorCode::kNoVersion);
                    return done;
                }
            }
        }
        // Both hosts are tried in order for the list, and the first kFetched wins. The cause left
        // in the result is the last host's, and unusableSeen stays true once either host served an
        // unusable list.
        for (const std::string* host : {&hosts_.primary, &hosts_.secondary}) {
            // The URL is built as a one-line, CRLF-terminated URL list: host base, version, '/',
            // then the package list's file name.
            std::string urlList = *host + done.version + "/" + kPackageListFileName + "\r\n";
            // A fresh set is made for each host, so a set half filled by a failed host is never
            // returned.
            auto set = std::make_shared<PackageSet>();
            down::TransferFailure failure = down::TransferFailure::kNone;
            done.list = FetchPackageList(*set, urlList, request.downloadFolder, request.stopGroup, &failure);
            if (done.list == ListOutcome::kFetched) {
                done.packages = std::move(set);
                return done;
            }
            done.unusableSeen = done.unusableSeen || done.list == ListOutcome::kUnusable;
            // An unusable list has its own cause; any other failure takes its cause from the
            // transfer.
            done.cause = done.list == ListOutcome::kUnusable ? FailureCause::kUnusableList : ToFailureCause(failure);
        }
        return done;
    }

    ArchiveDone FetchArchive(const DownloadRequest& request) override {
        std::unique_ptr<extract::StagedExtraction> staged;
        std::shared_ptr<extract::DecodeAhead> decoded;
        // The staging folder is this object's: what an earlier run left there (a kill) goes at the
        // first fetch, before any staging of this run exists.
        if (!staleStagingRemoved_.exchange(true)) {
            extract::StagedExtraction::RemoveStale(StagingFolder(request.folder));
        }
        // An archive already whole on disk has no download to stage beside, and an extraction of
        // an earlier start may still be reading its staging: both are left alone.
        const bool whole = ArchiveOnDisk(request);
        if (request.decodeAhead && !whole) {
            // A staging of an earlier start that no extraction took removes its own folder.
            TakeStaged().reset();
            // The data packages' byte size is passed to whichever decoder starts, as its reserve.
            const std::uint64_t reserve = DataPackageBytes(*request.packages);
            const auto& entries = request.packages->archiveEntries;
            // Staging needs the archive's first URL. With no archive entries listed, or with a
            // staging that fails to start, the plain decoder is tried instead.
            if (!entries.empty()) staged = StartStagedExtraction(request.folder, request.baseUrl + entries[0], reserve);
            if (!staged) decoded = StartDecodingArchive(request.folder, reserve);
        }
        // The archive's check digests it as it arrives, so that after its last byte only what
        // that did not reach is read.
        std::unique_ptr<verify::GrowingFileDigest> grown;
        // For an archive already whole, grown stays null and the check gets no digest.
        if (!whole) grown = FollowArchive(request);
        ArchiveDone done;
        down::TransferFailure failure = down::TransferFailure::kNone;
        // Blocks until the archive is fetched, found valid, stopped through the stop group or
        // failed. The path and the verified byte count come back through the out-pointers.
        int result = workflow::FetchArchive(*request.packages, request.folder, request.baseUrl, request.window,
                                            kArchiveTaskId, &done.path, &done.verified, request.stopGroup, &failure);
        done.fetch = ToFetchOutcome(result);
        done.cause = ToFailureCause(failure);
        if (done.fetch == FetchOutcome::kFailed)
            done.diskText = DownloadDiskFailureText(failure, request.folder, kArchiveName);
        if (done.fetch == FetchOutcome::kComplete) {
            // Only a kComplete fetch is checked here; every other outcome leaves checked at its
            // default.
            done.checked = verify::CheckPackageFile(kArchiveName, done.path, ListedPackages(request.packages->packages),
                                                    grown.get());
        }
        // Handed on for the extraction only when one follows; otherwise stopped here, the staged
        // files removed and the cache freed.
        if (done.fetch == FetchOutcome::kComplete && done.checked) {
            // With a staging, its cache decoder replaces any plain decoder, and the staging itself
            // is parked for Extract.
            if (staged) decoded = staged->TakeCacheDecoder();
            done.decoded = std::move(decoded);
            // The lock pairs with TakeStaged on the extraction's thread. The move assignment
            // destroys any staging that was still parked.
            std::lock_guard lock(stagedMutex_);
            staged_ = std::move(staged);
        }
        return done;
    }

    // Fetches the art and data packages in one engine call. After a complete fetch, the art file
    // is checked before the data file.
    PackagesDone FetchPackages(const DownloadRequest& request) override {
        PackagesDone done;
        down::TransferFailure failure = down::TransferFailure::kNone;
        int result = FetchDataPackages(*request.packages, request.folder, request.baseUrl, request.window, kDataTaskId,
                                       &done.artPath, &done.dataPath, &done.verifiedArt, &done.verifiedData,
                                       request.stopGroup, &failure);
        done.fetch = ToFetchOutcome(result);
        done.cause = ToFailureCause(failure);
        // Only disk failures get a text here; other failures are described by the cause alone.
        if (done.fetch == FetchOutcome::kFailed && down::IsDiskFailure(failure)) {
            // The engine's failure names neither package: the folder is what the disk refused.
            done.diskText = std::string("Downloading ") + kArtName + " and " + kDataName + " into " + request.folder +
                            " stopped: " + down::DiskFailureText(failure) + ".";
        }
        if (done.fetch == FetchOutcome::kComplete) {
            verify::PackageLookup listed = ListedPackages(request.packages->packages);
            // "data.vpk" is not checked once "art.vpk" has failed.
            if (!verify::CheckPackageFile(kArtName, done.artPath, listed)) {
                done.failedCheck = FailedPackage::kArt;
            } else if (!verify::CheckPackageFile(kDataName, done.dataPath, listed)) {
                done.failedCheck = FailedPackage::kData;
            }
        }
        return done;
    }

    // Runs the extraction on the calling worker thread, with progress bound to the window, and
    // takes whatever staging FetchArchive parked. The lambda lets ExtractStagedArchive empty the
    // written list, dropping entries recorded before it calls it.
    ExtractDone Extract(const std::string& installFolder, const std::string& archivePath,
                        std::shared_ptr<extract::DecodeAhead> decoded, platform::WindowHandle progress) override {
        extract::CDeCompressProgress progressReceiver;
        progressReceiver.Bind(progress);
        ExtractDone done;
        WrittenRecorder receiver(progressReceiver, &done.written);
        extract::ExtractFailure failure;
        done.code = ExtractStagedArchive(
            installFolder, archivePath, TakeStaged(), std::move(decoded), receiver, [&done] { done.written.clear(); },
            &failure);
        done.outcome = ToExtractOutcome(done.code);
        // The verdict and the text are filled only for kFailed; a kNoSpace result leaves them at
        // their defaults.
        if (done.outcome == ExtractOutcome::kFailed) {
            done.verdict = JudgeExtraction(failure);
            done.failureText = ExtractionFailureText(failure);
        }
        return done;
    }

private:
    // The version of one host; empty with `cause` set when it gave none.
    std::string FetchVersion(const std::string& httpsBase, const std::string& httpBase, FailureCause* cause) {
        down::TransferFailure failure = down::TransferFailure::kNone;
        // Both the HTTPS base and the plain-HTTP base are given, each with version.dat appended.
        std::string version = FetchVersionText(httpsBase + "version.dat", httpBase + "version.dat", &failure);
        // A version that could change the URL it goes into counts as none.
        if (IsSafeVersion(version)) return version;
        *cause = ToFailureCause(failure);
        return {};
    }

    // The archive under its final name with the listed size: the download finds it complete.
    static bool ArchiveOnDisk(const DownloadRequest& request) {
        const PackageRecord* listed = FindListed(request.packages->packages, kArchiveName);
        struct stat st {};
        // The sizes are compared as doubles because the listed size is one. The result is false
        // when the archive is not listed, when the file is missing or when it is not a regular
        // file.
        return listed != nullptr && ::stat((request.folder + "/" + kArchiveName).c_str(), &st) == 0 &&
               S_ISREG(st.st_mode) && static_cast<double>(st.st_size) == listed->size;
    }

    // Follows the temporary name first and then the final name, against the listed size.
    static std::unique_ptr<verify::GrowingFileDigest> FollowArchive(const DownloadRequest& request) {
        const PackageRecord* listed = FindListed(request.packages->packages, kArchiveName);
        // The negated comparison rejects NaN as well as negatives; the upper bound keeps the cast
        // to uint64 in range.
        if (listed == nullptr || !(listed->size >= 0) || listed->size > 1.8e19) return nullptr;
        const std::string path = request.folder + "/" + kArchiveName;
        return verify::GrowingFileDigest::Start({path + verify::kTemporarySuffix, path},
                                                static_cast<std::uint64_t>(listed->size), down::FileRestarts);
    }

    // Moves the parked staging out under the lock and leaves staged_ empty, so each staging
    // reaches at most one taker.
    std::unique_ptr<extract::StagedExtraction> TakeStaged() {
        std::lock_guard lock(stagedMutex_);
        return std::move(staged_);
    }

    HostUrls hosts_;
    HostProbe probe_;
    // The archive's extraction staged during its download, from a checked download to the
    // extraction that follows it (the two jobs run on different threads).
    std::mutex stagedMutex_;
    std::unique_ptr<extract::StagedExtraction> staged_;
    // The first FetchArchive sets this, and it stays set for the object's life.
    std::atomic<bool> staleStagingRemoved_{false};
};

}  // namespace

// Copies the hosts into the new object, which the caller owns.
std::unique_ptr<InstallJobs> MakeEngineJobs(const HostUrls& hosts) {
    return std::make_unique<EngineJobs>(hosts);
}

}  // namespace workflow
