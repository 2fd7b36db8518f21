#pragma once

namespace workflow {

// What the workflow records as "ErrorType" of the Error stage; ErrorCodeText is the one table
// of their texts.
enum class ErrorCode {
    kPrimaryHostFailed,      // "11": a download from the primary host failed
    kSecondaryHostFailed,    // "12"
    kCdnHostFailed,          // "13"
    kArtCheckFailed,         // "21": "art.vpk" failed its check (before the restart)
    kDataCheckFailed,        // "22"
    kArchiveDownloadFailed,  // "23"
    kNoVersion,              // "24": no host delivered the version file
    kNoPackageList,          // "25"
    kArtCheckRestarted,      // "31": "art.vpk" failed its check (after the restart)
    kDataCheckRestarted,     // "32"
    kArchiveCheckFailed,     // "33"
    kExtractionFailed,       // "41"
};

const char* ErrorCodeText(ErrorCode code);

}  // namespace workflow
