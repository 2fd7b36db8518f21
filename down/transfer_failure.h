#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace down {

// Why a transfer did not deliver its file, as far as the engine can tell.
enum class TransferFailure {
    kNone,          // nothing failed (or the call was stopped)
    kNameNotFound,  // the host's name did not resolve
    kRefused,       // the host refused the connection: nothing listens there
    kUnreachable,   // no connection in time, or it broke off
    kCertificate,   // the server's certificate was refused, or the TLS handshake failed
    kNotFound,      // the server answered 4xx
    kServerError,   // the server answered 5xx
    kDiskFull,      // writing the file ran out of space (or of the user's quota)
    kDamaged,       // the server delivered other bytes than it announced (length mismatch)
    kWrongSize,     // the server's file has another size than the caller expects: another file
    // The disk refused the file for another reason than space; the host is not at fault.
    kReadOnlyDisk,  // EROFS
    kNoPermission,  // EACCES, EPERM
    kNameTooLong,   // ENAMETOOLONG
    kDiskError,     // EIO and any other failed write
    kOther,
};

// The failure a refused write (or create, or rename) of the file with `error` stands for.
TransferFailure FromWriteError(int error);

// The disk's failures: fetching again, from this host or another, cannot help.
bool IsDiskFailure(TransferFailure failure);

// Plain words for a disk failure ("the disk is full", "the disk is read-only", ...); empty for others.
const char* DiskFailureText(TransferFailure failure);

// The sizes the caller expects, by file name in the target folder: a server offering another
// size for one of them is not asked for its bytes.
using ExpectedSizes = std::map<std::string, std::int64_t>;

}  // namespace down
