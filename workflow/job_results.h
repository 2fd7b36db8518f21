#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "down/transfer_failure.h"
#include "extract/during_download/decode_ahead.h"
#include "extract/entries/written_entry.h"
#include "platform/message_target.h"
#include "workflow/archive_extraction.h"
#include "workflow/error_code.h"
#include "workflow/failure_streak.h"
#include "workflow/install_check.h"
#include "workflow/package_list.h"

namespace workflow {

// The engine's, the fetches' and the extraction's results as the workflow sees them; the
// integer codes are mapped once, here at the edge (ToFetchOutcome, ToExtractOutcome).
enum class FetchOutcome {
    kComplete,      // downloaded (or found complete) and, where a check follows, checked
    kAlreadyValid,  // every file was already on disk with its listed digest: nothing fetched
    kStopped,       // the start's downloads were stopped by a pause
    kFailed,
};
FetchOutcome ToFetchOutcome(int engineResult);
// Why a fetch failed, as the give-up message says it.
FailureCause ToFailureCause(down::TransferFailure failure);

// kNoSpace: the archive would not fit unpacked; nothing was written.
enum class ExtractOutcome { kExtracted, kNoSpace, kFailed };
ExtractOutcome ToExtractOutcome(int extractResult);

enum class ListOutcome { kFetched, kNotFetched, kUnusable };

// The package list of a start: read-only once fetched, shared by that start's jobs.
struct PackageSet {
    std::vector<PackageRecord> packages;
    std::vector<std::string> archiveEntries;  // "%d/%s": server folder, name
    std::vector<std::string> dataEntries;
    double archiveMiB = 0;
    double dataMiB = 0;
    double totalMiB = 0;
};

// What the version-and-list job needs and gives back.
struct ListRequest {
    std::string version;  // empty: fetch it
    std::string downloadFolder;
    std::uint64_t stopGroup = 0;
};
struct ListDone {
    std::string version;
    std::vector<ErrorCode> versionErrors;  // "11", then "12" and "24" when neither host answered
    ListOutcome list = ListOutcome::kNotFetched;
    bool unusableSeen = false;  // a fetched list was refused ("checklist error")
    // No version or no list: why the last fetch tried failed.
    FailureCause cause = FailureCause::kDownloadFailed;
    std::shared_ptr<const PackageSet> packages;
};

// What a download job needs: one start's host, folder, list and progress receiver.
struct DownloadRequest {
    std::string baseUrl;
    std::string folder;
    std::shared_ptr<const PackageSet> packages;
    platform::WindowHandle window = nullptr;
    std::uint64_t stopGroup = 0;
    // The archive is decoded while it downloads, for the whole extraction that follows.
    bool decodeAhead = true;
};

struct ArchiveDone {
    FetchOutcome fetch = FetchOutcome::kFailed;
    bool checked = false;  // kComplete only: the archive passed its check
    std::string path;
    double verified = 0;                                 // bytes found complete on disk before the download
    FailureCause cause = FailureCause::kDownloadFailed;  // kFailed only
    // kComplete and checked: the archive as decoded during its download, for the extraction.
    std::shared_ptr<extract::DecodeAhead> decoded;
    std::string diskText{};  // kFailed by the disk (kDiskFull, kDiskRefused): what the disk refused
    std::string note{};      // a repair's word on what it fetched (parts, or why the whole archive)
};

enum class FailedPackage { kNone, kArt, kData };
struct PackagesDone {
    FetchOutcome fetch = FetchOutcome::kFailed;
    FailedPackage failedCheck = FailedPackage::kNone;  // kComplete only
    std::string artPath, dataPath;
    double verifiedArt = 0, verifiedData = 0;
    FailureCause cause = FailureCause::kDownloadFailed;  // kFailed only
    std::string diskText{};  // kFailed by the disk (kDiskFull, kDiskRefused): what the disk refused
};

struct ExtractDone {
    ExtractOutcome outcome = ExtractOutcome::kFailed;
    int code = 0;
    std::vector<extract::WrittenEntry> written;  // what was made, for the install manifest
    // kFailed only: whose fault it was, and the path and cause in plain words.
    ExtractionVerdict verdict = ExtractionVerdict::kFetchAgain;
    std::string failureText{};
    bool partsUnreadable = false;  // a repair's parts of the archive did not read: fetch it whole
};

struct ProbeReady {
    std::string baseUrl;  // empty: the wait was called off
};

struct RestartDue {
    bool cancelled = false;
};

// A report or the desktop entry waited for has ended.
struct WaitDone {};

// A verify's (or a repair's) check of the install.
struct VerifyDone {
    CheckResult result;
};

using JobResult =
    std::variant<ProbeReady, ListDone, ArchiveDone, PackagesDone, ExtractDone, RestartDue, WaitDone, VerifyDone>;

}  // namespace workflow
