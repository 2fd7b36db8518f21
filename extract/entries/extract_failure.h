#pragma once
#include <string>

namespace extract {

// What stopped an extraction, beyond its result number: a disk that refuses a write or an entry
// refused by the output folder's rules is not a damaged archive, and fetching it again cannot help.
enum class FailureKind {
    kNone,
    kArchive,  // damaged, not 7z, or holding what cannot be extracted (an encrypted entry)
    kDisk,     // the system refused to create or write something: `error` is its errno
    kRefused,  // an entry would land outside the output folder or pass through a link
    kNoSpace,  // unpacked, the archive would not fit: refused before anything was written
};

struct ExtractFailure {
    FailureKind kind = FailureKind::kNone;
    std::string path;  // what could not be made or read: an entry's full path, the archive, the folder
    int error = 0;     // kDisk only
    std::string reason;
};

// "<path>: <reason>", the plain words shown to the user.
std::string FailureMessage(const ExtractFailure& failure);

// A failed system call on the output that tells about the disk, not the archive: full, over
// quota, read-only, refused, a name too long for the file system, an I/O error.
bool IsDiskError(int error);

// The disk is full or the user's quota is spent: more space, not another download, helps.
bool IsOutOfSpace(int error);

}  // namespace extract
