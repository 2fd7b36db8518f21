/*
 * Holds the failure messages and the FailureStreak logic that paces and stops the workflow's
 * restarts. The text functions build the give-up messages from a step, a cause and the tried
 * hosts' names. FailureStreak keeps the failing step, a count per host, whether the step's
 * download got further (Progress), and a pace level for the doubling delay. Fail reads and then
 * clears the progress flags, Passed ends the streak only for the step that was failing, and Reset
 * clears every field.
 */
#include "workflow/failure_streak.h"

#include <algorithm>
#include <string>

namespace workflow {
namespace {

// Progress is counted per downloaded file set: the archive, or the data packages.
int Index(FailedStep step) {
    switch (step) {
        case FailedStep::kPackagesDownload:
        case FailedStep::kArtCheck:
        case FailedStep::kDataCheck: return 1;
        default: return 0;
    }
}

bool IsDownload(FailedStep step) {
    // Only the two downloads are downloads. Their progress may start a new streak in Fail.
    return step == FailedStep::kArchiveDownload || step == FailedStep::kPackagesDownload;
}

}  // namespace

const char* FailureCauseText(FailureCause cause) {
    switch (cause) {
        case FailureCause::kDownloadFailed:
            return "the download hosts could not be reached or did not deliver the file";
        case FailureCause::kNameNotFound: return "the download host's name was not found";
        case FailureCause::kConnectionRefused: return "the download host refused the connection";
        case FailureCause::kHostUnreachable: return "the download host could not be reached";
        case FailureCause::kCertificateRefused: return "the download host's certificate was refused";
        case FailureCause::kMissingOnHosts: return "the file is missing on the download hosts";
        case FailureCause::kServerError: return "the download host answered with a server error";
        case FailureCause::kFileDamaged: return "the file is damaged on the server";
        case FailureCause::kArchiveDamaged: return "the archive is damaged on the server";
        case FailureCause::kDiskFull: return "the disk is full";
        case FailureCause::kWrongSize: return "the host's file has another size than the package list's";
        case FailureCause::kDiskRefused: return "the disk refused the file";
        case FailureCause::kUnusableList: return "the package list is not usable";
    }
    return "";
}

bool IsDiskCause(FailureCause cause) {
    return cause == FailureCause::kDiskFull || cause == FailureCause::kDiskRefused;
}

const char* FailedStepText(FailedStep step) {
    switch (step) {
        case FailedStep::kArchiveDownload: return "Downloading morvane.7z";
        case FailedStep::kPackagesDownload: return "Downloading art.vpk and data.vpk";
        case FailedStep::kArchiveCheck: return "Checking morvane.7z";
        case FailedStep::kArtCheck: return "Checking art.vpk";
        case FailedStep::kDataCheck: return "Checking data.vpk";
        case FailedStep::kExtraction: return "Extracting morvane.7z";
    }
    return "";
}

std::string HostName(const std::string& baseUrl) {
    const std::size_t scheme = baseUrl.find("://");
    const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t to = baseUrl.find('/', from);
    return baseUrl.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

std::string HostNamesText(const std::vector<std::string>& baseUrls) {
    std::string text;
    for (std::size_t i = 0; i < baseUrls.size(); ++i) {
        // For three URLs, i = 1 adds ", " and i = 2 adds " and ". An empty list gives "".
        if (i > 0) text += i + 1 == baseUrls.size() ? " and " : ", ";
        text += HostName(baseUrls[i]);
    }
    return text;
}

namespace {

std::string HostsTried(const std::vector<std::string>& hostUrls) {
    // With no URLs the sentence is left out entirely.
    return hostUrls.empty() ? std::string() : " Hosts tried: " + HostNamesText(hostUrls) + ".";
}

}  // namespace

std::string GiveUpText(FailedStep step, FailureCause cause, const std::vector<std::string>& hostUrls) {
    return std::string(FailedStepText(step)) +
           " failed on every download host, twice. Last error: " + FailureCauseText(cause) + "." +
           HostsTried(hostUrls) + " Click Install to try again.";
}

std::string NoListText(const std::string& what, FailureCause cause, const std::vector<std::string>& hostUrls) {
    return "Fetching " + what +
           " failed on the primary and the secondary download host. Last error: " + FailureCauseText(cause) + "." +
           HostsTried(hostUrls) + " Click Install to try again.";
}

void FailureStreak::Progress(FailedStep step) {
    // The flag lasts until the next Fail, which reads it and then clears both flags.
    progressed_[Index(step)] = true;
}

void FailureStreak::Passed(FailedStep step) {
    // A pass of a step other than the streak's own leaves the streak untouched.
    if (step_ == step) Reset();
}

void FailureStreak::Reset() {
    step_.reset();
    std::fill(std::begin(counts_), std::end(counts_), 0);
    std::fill(std::begin(progressed_), std::end(progressed_), false);
    inARow_ = 0;
    paceLevel_ = 0;
}

FailureStreak::Decision FailureStreak::Fail(FailedStep step, int host) {
    // A download that got further since the last failure starts a new streak; a check or an
    // extraction that fails again has not got further, whatever was downloaded for it.
    const bool progressed = progressed_[Index(step)];
    // A new step, or a download that got further, restarts the per-host counts and inARow.
    // paceLevel_ is not reset here.
    if (step_ != step || (IsDownload(step) && progressed)) {
        step_ = step;
        std::fill(std::begin(counts_), std::end(counts_), 0);
        inARow_ = 0;
    }
    // Both flags are cleared on every failure, so the next failure counts as progress only if a
    // new byte arrives.
    std::fill(std::begin(progressed_), std::end(progressed_), false);
    // A host number outside 0..2 still counts in inARow but in no host's count, so it cannot lead
    // to giving up.
    if (host >= 0 && host < kHosts) ++counts_[host];
    ++inARow_;

    Decision decision;
    decision.inARow = inARow_;
    // giveUp needs at least two failures on each of the three hosts within the same streak.
    decision.giveUp = std::all_of(std::begin(counts_), std::end(counts_), [](int n) { return n >= 2; });
    // A failure after progress restarts at once (delay 0) and resets the pacing.
    if (progressed) {
        paceLevel_ = 0;
    } else {
        // With first 1 s and cap 30 s, the delays are 1, 2, 4, 8, 16, 30, 30 s. The shift stops at
        // 2^20, and min keeps the cap.
        auto delay = first_ * (1LL << std::min(paceLevel_, 20));
        decision.delay = std::min<std::chrono::milliseconds>(delay, cap_);
        ++paceLevel_;
    }
    return decision;
}

}  // namespace workflow
