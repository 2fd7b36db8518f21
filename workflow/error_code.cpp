/*
 * Maps each ErrorCode to its two-digit text: the first digit groups host failures (1), failed
 * checks and missing lists (2), failures after a restart (3) and extraction (4).
 */
#include "workflow/error_code.h"

namespace workflow {

const char* ErrorCodeText(ErrorCode code) {
    switch (code) {
        case ErrorCode::kPrimaryHostFailed: return "11";
        case ErrorCode::kSecondaryHostFailed: return "12";
        case ErrorCode::kCdnHostFailed: return "13";
        case ErrorCode::kArtCheckFailed: return "21";
        case ErrorCode::kDataCheckFailed: return "22";
        case ErrorCode::kArchiveDownloadFailed: return "23";
        case ErrorCode::kNoVersion: return "24";
        case ErrorCode::kNoPackageList: return "25";
        case ErrorCode::kArtCheckRestarted: return "31";
        case ErrorCode::kDataCheckRestarted: return "32";
        case ErrorCode::kArchiveCheckFailed: return "33";
        case ErrorCode::kExtractionFailed: return "41";
    }
    // A value outside the enumerators reaches this line and gives "".
    return "";
}

}  // namespace workflow
