#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace workflow {

// The steps of a start that can fail and restart the workflow.
enum class FailedStep {
    kArchiveDownload,
    kPackagesDownload,
    kArchiveCheck,
    kArtCheck,
    kDataCheck,
    kExtraction,
};

// The last error behind a failure, in the words the give-up message uses.
enum class FailureCause {
    kDownloadFailed,      // no host delivered the file, for no reason the engine could tell
    kNameNotFound,        // the host's name did not resolve
    kConnectionRefused,   // the host refused the connection: nothing listens there
    kHostUnreachable,     // no connection in time, or it broke off
    kCertificateRefused,  // the host's certificate (or its TLS handshake) was refused
    kMissingOnHosts,      // the host answered 4xx
    kServerError,         // the host answered 5xx
    kFileDamaged,         // the file does not match its listed digest or announced length
    kArchiveDamaged,      // the archive matched its digest but could not be extracted
    kDiskFull,
    kWrongSize,     // the host's file has another size than the package list's
    kDiskRefused,   // the disk refused the file: read-only, no permission, a name too long, an I/O error
    kUnusableList,  // the package list came but is not a usable list
};
// The disk's causes: another host cannot help.
bool IsDiskCause(FailureCause cause);

// The text of a cause: one table for every cause.
const char* FailureCauseText(FailureCause cause);
// What failed, in plain words ("downloading morvane.7z", "extracting morvane.7z").
const char* FailedStepText(FailedStep step);
// The host (and port) of a base URL: "https://a.example:8443/en_my/" -> "a.example:8443".
std::string HostName(const std::string& baseUrl);
// The hosts of `baseUrls` in words: "a", "a and b", "a, b and c".
std::string HostNamesText(const std::vector<std::string>& baseUrls);
// The message shown when the workflow gives up; it names the hosts tried when `hostUrls` holds any.
std::string GiveUpText(FailedStep step, FailureCause cause, const std::vector<std::string>& hostUrls = {});
// The message shown when no host delivered `what` ("the version file", "the package list").
std::string NoListText(const std::string& what, FailureCause cause, const std::vector<std::string>& hostUrls);

// Failures in a row, to pace the restarts and to give up on a step that cannot succeed: the
// workflow stops restarting when every host has failed the same step twice in a row with no byte
// of progress in between.
class FailureStreak {
public:
    static constexpr int kHosts = 3;

    // Restarts after a failure without progress wait `first`, then twice as long each time, up to `cap`.
    FailureStreak(std::chrono::milliseconds first, std::chrono::milliseconds cap) : first_(first), cap_(cap) {}

    // A byte of the step's own download arrived.
    void Progress(FailedStep step);
    // The step passed: its streak ends.
    void Passed(FailedStep step);
    void Reset();

    struct Decision {
        bool giveUp = false;
        std::chrono::milliseconds delay{0};  // before the restart
        int inARow = 0;                      // failures of this step in the streak, this one included
    };
    // A failure of `step` on host `host` (0 primary, 1 CDN, 2 secondary).
    Decision Fail(FailedStep step, int host);

private:
    std::chrono::milliseconds first_, cap_;
    std::optional<FailedStep> step_;
    int counts_[kHosts] = {};
    int inARow_ = 0;
    bool progressed_[2] = {};  // archive, data packages
    int paceLevel_ = 0;
};

}  // namespace workflow
