#include "extract/entries/extract_failure.h"

#include <cerrno>

namespace extract {

std::string FailureMessage(const ExtractFailure& failure) {
    return failure.path + ": " + failure.reason;
}

bool IsDiskError(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EROFS:
        case EACCES:
        case EPERM:
        case ENAMETOOLONG:
        case EIO:
        case EFBIG:
        case EMFILE:
        case ENFILE:
        case ENOTDIR:
        case EISDIR:
        case ENOTEMPTY:
        case EEXIST:
        case EMLINK: return true;
        default: return false;
    }
}

bool IsOutOfSpace(int error) {
    return error == ENOSPC || error == EDQUOT;
}

}  // namespace extract
