/*
 * Sorts how a transfer ended into a TransferFailure. A nonzero write errno is classified first,
 * whatever curl returned, and the curl result and HTTP status are only looked at without one.
 * DiskFailureText also serves as the test for disk failures: the disk kinds have words, every
 * other kind an empty text.
 */
#include "down/curl_handle.h"

#include <cerrno>

namespace down {

TransferFailure FromWriteError(int error) {
    switch (error) {
        case ENOSPC:
        // Running out of the user's quota is reported the same way as a full disk.
        case EDQUOT: return TransferFailure::kDiskFull;
        case EROFS: return TransferFailure::kReadOnlyDisk;
        case EACCES:
        case EPERM: return TransferFailure::kNoPermission;
        case ENAMETOOLONG: return TransferFailure::kNameTooLong;
        default: return TransferFailure::kDiskError;
    }
}

bool IsDiskFailure(TransferFailure failure) {
    // True exactly when DiskFailureText has words for the kind, so a new disk kind is only counted
    // once it is given a text there.
    return *DiskFailureText(failure) != '\0';
}

const char* DiskFailureText(TransferFailure failure) {
    switch (failure) {
        case TransferFailure::kDiskFull: return "the disk is full";
        case TransferFailure::kReadOnlyDisk: return "the disk is read-only";
        case TransferFailure::kNoPermission: return "no permission to write there";
        case TransferFailure::kNameTooLong: return "the file name is too long";
        case TransferFailure::kDiskError: return "the disk could not write the file";
        default: return "";
    }
}

// `httpStatus` is only read for CURLE_HTTP_RETURNED_ERROR.
TransferFailure ClassifyTransfer(CURLcode result, long httpStatus, int writeErrno) {
    if (writeErrno != 0) {
        return FromWriteError(writeErrno);
    }
    switch (result) {
        case CURLE_OK: return TransferFailure::kNone;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return TransferFailure::kNameNotFound;
        case CURLE_COULDNT_CONNECT: return TransferFailure::kRefused;
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE: return TransferFailure::kUnreachable;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CACERT_BADFILE: return TransferFailure::kCertificate;
        case CURLE_HTTP_RETURNED_ERROR:
            // Only the 4xx and 5xx ranges are told apart: a 403 and a 404 both give kNotFound, a
            // 503 kServerError, and any other status kOther.
            if (httpStatus >= 400 && httpStatus < 500) return TransferFailure::kNotFound;
            if (httpStatus >= 500 && httpStatus < 600) return TransferFailure::kServerError;
            return TransferFailure::kOther;
        case CURLE_WRITE_ERROR:
            // A write refused without an errno: the body ran past the announced length.
            return TransferFailure::kDamaged;
        default: return TransferFailure::kOther;
    }
}

}  // namespace down
