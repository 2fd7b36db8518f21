#include "down/curl_handle.h"

#include <cerrno>

namespace down {

TransferFailure ClassifyTransfer(CURLcode result, long httpStatus, int writeErrno) {
    if (writeErrno == ENOSPC || writeErrno == EDQUOT) {
        return TransferFailure::kDiskFull;
    }
    switch (result) {
        case CURLE_OK:
            return TransferFailure::kNone;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            return TransferFailure::kUnreachable;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CACERT_BADFILE:
            return TransferFailure::kCertificate;
        case CURLE_HTTP_RETURNED_ERROR:
            if (httpStatus >= 400 && httpStatus < 500) return TransferFailure::kNotFound;
            if (httpStatus >= 500 && httpStatus < 600) return TransferFailure::kServerError;
            return TransferFailure::kOther;
        case CURLE_WRITE_ERROR:
            // A write refused without an errno: the body ran past the announced length.
            return writeErrno == 0 ? TransferFailure::kDamaged : TransferFailure::kOther;
        default:
            return TransferFailure::kOther;
    }
}

}  // namespace down
