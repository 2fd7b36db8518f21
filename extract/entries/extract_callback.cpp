#include "extract/entries/extract_callback.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <climits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "extract/entries/entry_path.h"
#include "platform/debug_log.h"
#include "verify/file_digest.h"

namespace extract {

namespace {

constexpr unsigned kDefaultFilePermissions = 0666;
constexpr unsigned kDefaultFolderPermissions = 0777;
constexpr unsigned kPermissionBits = 0777;  // set-id and sticky bits never come from an archive
constexpr unsigned kOwnerAll = 0700;        // later entries and updates must get into every folder

const char* ModeLabel(AskMode mode) {
    switch (mode) {
        case AskMode::kExtract: return "Extracting  ";
        case AskMode::kTest: return "Testing     ";
        case AskMode::kSkip: break;
    }
    return "Skipping    ";
}

}  // namespace

CQm7zEctractCallback::CQm7zEctractCallback(std::string outputFolder, ISevenZipCallback* receiver)
    : outputFolder_(std::move(outputFolder)), root_(platform::OpenFolder(outputFolder_)), receiver_(receiver) {}

CallResult CQm7zEctractCallback::SetTotal(std::uint64_t total) {
    if (receiver_ != nullptr) {
        receiver_->SetTotal(total);
    }
    return CallResult::kOk;
}

CallResult CQm7zEctractCallback::SetCompleted(const std::uint64_t* completed) {
    if (receiver_ != nullptr && completed != nullptr) {
        receiver_->SetCompleted(completed);
    }
    return CallResult::kOk;
}

CallResult CQm7zEctractCallback::GetStream(const EntryInfo& entry, AskMode mode) {
    stream_.Close();
    written_ = false;
    failure_ = {};
    made_.reset();
    digest_.reset();
    fullPath_.clear();
    if (!entry.nameReadable) {
        ++errors_;
        failure_ = {FailureKind::kArchive, outputFolder_, 0, "an entry's name cannot be decoded"};
        return CallResult::kFail;
    }
    entry_ = entry;
    storedPath_ = extract::StoredPath(entry.name.value_or(""));
    if (mode != AskMode::kExtract) {
        return CallResult::kOk;
    }
    if (!IsContainedPath(storedPath_)) {
        return Refuse("path leaves the output folder");
    }
    fullPath_ = outputFolder_ + storedPath_;
    // Made through folder handles it could be written, but nothing could open it by its path
    // afterwards: the game, a check, an uninstall.
    if (fullPath_.size() >= PATH_MAX) {
        platform::DebugPrint("can not open output file %s\n", fullPath_.c_str());
        return DiskFailure(fullPath_, ENAMETOOLONG);
    }
    // Missing folders on the way are made; a link or a file on the way stops the entry.
    platform::BeneathEntry at = platform::EntryBeneath(root_.Get(), storedPath_, true);
    if (!at.parent) {
        if (errno == ELOOP || errno == EXDEV) {
            return Refuse("path leads through a link");
        }
        const int error = errno;
        platform::DebugPrint("can not open output file %s\n", fullPath_.c_str());
        return DiskFailure(fullPath_, error);
    }
    switch (entry_.kind) {
        case EntryKind::kFolder:
            return MakeFolder(std::move(at), entry_.permissions.value_or(kDefaultFolderPermissions));
        case EntryKind::kFile: return MakeFile(std::move(at));
        case EntryKind::kSymlink:
        case EntryKind::kHardlink:
            links_.push_back(
                {storedPath_, entry_.linkTarget, entry_.kind == EntryKind::kSymlink, entry_.permissions.has_value()});
            return CallResult::kOk;
        case EntryKind::kOther: break;
    }
    return CallResult::kOk;
}

CallResult CQm7zEctractCallback::Refuse(const char* why) {
    ++errors_;
    platform::DebugPrint("ERROR: Refused entry %s : %s\n", storedPath_.c_str(), why);
    failure_ = {FailureKind::kRefused, outputFolder_ + storedPath_, 0, std::string("refused: ") + why};
    return CallResult::kAbort;
}

CallResult CQm7zEctractCallback::DiskFailure(const std::string& path, int error, CallResult answer) {
    ++errors_;
    if (error == 0) error = EIO;
    failure_ = {FailureKind::kDisk, path, error, std::generic_category().message(error)};
    return answer;
}

CallResult CQm7zEctractCallback::MakeFolder(platform::BeneathEntry at, unsigned permissions) {
    struct stat st {};
    if ((::mkdirat(at.parent.Get(), at.name.c_str(), (permissions & kPermissionBits) | kOwnerAll) == 0 ||
         errno == EEXIST) &&
        ::fstatat(at.parent.Get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        written_ = true;
        made_ = WrittenEntry{EntryKind::kFolder, storedPath_, 0, st.st_mode & 07777u, st.st_mtim, 0, {}};
        return CallResult::kOk;
    }
    if (S_ISLNK(st.st_mode)) {
        return Refuse("a link stands where the folder goes");  // followed, it would lead anywhere
    }
    // Something else than a folder standing at the name leaves errno at EEXIST.
    const int error = errno == EEXIST ? ENOTDIR : errno;
    platform::DebugPrint("can not create folder %s\n", fullPath_.c_str());
    return DiskFailure(fullPath_, error);
}

CallResult CQm7zEctractCallback::MakeFile(platform::BeneathEntry at) {
    if (entry_.encrypted) {
        return CallResult::kOk;  // no password: the data cannot be read, so nothing is created
    }
    // A file or a link standing there goes, never what a link points to.
    if (!platform::RemoveNonFolderAt(at.parent.Get(), at.name)) {
        const int error = errno;
        platform::DebugPrint("ERROR: Can not delete output file %s\n", fullPath_.c_str());
        return DiskFailure(fullPath_, error);
    }
    // Created with the stored permission bits, so the user's umask applies as for any new file.
    unsigned permissions = entry_.permissions.value_or(kDefaultFilePermissions) & kPermissionBits;
    if (!stream_.Create(std::move(at.parent), at.name, permissions, entry_.size)) {
        const int error = errno;
        platform::DebugPrint("can not open output file %s\n", fullPath_.c_str());
        return DiskFailure(fullPath_, error);
    }
    written_ = true;
    return CallResult::kOk;
}

CallResult CQm7zEctractCallback::MakeLinks() {
    // Every link is judged before any is made, so their order in the archive does not matter.
    for (const PendingLink& link : links_) {
        if (const char* why = RefuseLink(root_.Get(), link, links_)) {
            storedPath_ = link.stored;
            return Refuse(why);
        }
    }
    for (const PendingLink& link : links_) {
        const std::string full = outputFolder_ + link.stored;
        platform::BeneathEntry at = platform::EntryBeneath(root_.Get(), link.stored);
        if (at.parent && !platform::RemoveNonFolderAt(at.parent.Get(), at.name)) {
            const int error = errno;
            platform::DebugPrint("ERROR: Can not delete output file %s\n", full.c_str());
            return DiskFailure(full, error);
        }
        const int error = at.parent ? MakeLinkAt(root_.Get(), link, at.parent.Get(), at.name) : errno;
        if (!at.parent || error != 0) {
            platform::DebugPrint("can not open output file %s\n", full.c_str());
            return DiskFailure(full, error);
        }
        if (link.announce) {
            FileExtracted(full.c_str());
        }
        if (receiver_ != nullptr) {
            receiver_->EntryWritten(
                {link.symbolic ? EntryKind::kSymlink : EntryKind::kHardlink, link.stored, 0, 0, {}, 0, link.target});
        }
    }
    links_.clear();
    return CallResult::kOk;
}

void CQm7zEctractCallback::PrepareOperation(AskMode mode) {
    extractMode_ = mode == AskMode::kExtract;
    // The line is finished (and written whole) when the entry's result is known.
    operationLine_ = std::string(ModeLabel(mode)) + storedPath_;
}

CallResult CQm7zEctractCallback::SetOperationResult(OperationResult result) {
    CallResult answer = CallResult::kOk;
    if (result == OperationResult::kWriteError) {
        // Every failed entry stops the extraction, and its half-written file goes with it.
        answer = DiskFailure(fullPath_, stream_.WriteError(), CallResult::kFail);
    } else if (result != OperationResult::kOk) {
        ++errors_;
        answer = CallResult::kFail;
    } else if (stream_.IsOpen()) {
        if (entry_.modified) {
            stream_.SetModified(*entry_.modified);
        }
        struct stat st {};
        if (stream_.Stat(&st)) {
            made_ = WrittenEntry{EntryKind::kFile,
                                 storedPath_,
                                 static_cast<std::uint64_t>(st.st_size),
                                 st.st_mode & 07777u,
                                 st.st_mtim,
                                 0,
                                 {}};
            digest_ = stream_.Digest();
        }
        // Some file systems (quotas, network) only tell at the close that the bytes did not fit.
        if (const int error = stream_.Close(); error != 0) {
            answer = DiskFailure(fullPath_, error, CallResult::kSystemError);
        }
    }
    if (answer != CallResult::kOk) {
        stream_.Discard();
    } else if (extractMode_ && written_) {
        if (entry_.permissions) {
            FileExtracted(fullPath_.c_str());
        }
        Record();
    }
    platform::DebugOutput(operationLine_);
    operationLine_.clear();
    return answer;
}

void CQm7zEctractCallback::Record() {
    if (receiver_ == nullptr || !made_) {
        return;
    }
    if (made_->kind == EntryKind::kFile) {
        if (!digest_) {
            // Written out of order or not to the announced size: the written bytes are read back.
            digest_ = verify::ReadFileDigest(fullPath_);
        }
        made_->digest = digest_.value_or(0);
    }
    receiver_->EntryWritten(*made_);
}

bool CQm7zEctractCallback::FileExtracted(const char* path) {
    if (path == nullptr || receiver_ == nullptr) {
        return false;
    }
    receiver_->FileExtracted(path);
    return true;
}

}  // namespace extract
