#pragma once
namespace down {

// Why a transfer did not deliver its file, as far as the engine can tell.
enum class TransferFailure {
    kNone,         // nothing failed (or the call was stopped)
    kUnreachable,  // name not resolved, connection refused or dropped, timed out
    kCertificate,  // the server's certificate was refused, or the TLS handshake failed
    kNotFound,     // the server answered 4xx
    kServerError,  // the server answered 5xx
    kDiskFull,     // writing the file ran out of space
    kDamaged,      // the server delivered other bytes than it announced (length mismatch)
    kOther,
};

}  // namespace down
