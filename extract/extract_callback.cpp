/*
 * Turns each archive entry handed over by the extraction loop into a file, folder or link under
 * the output folder, and forwards progress and per-entry results to an optional receiver. For each
 * entry the caller runs GetStream, then PrepareOperation, writes data into Stream() when one is
 * open, and finishes with SetOperationResult. GetStream first clears the stream, path and written
 * flag left from the previous entry. Every path is checked against root_, the canonical output
 * folder taken once at construction, before anything is created. Refused entries raise errors_ and
 * return kAbort, and failed entries raise it and return kFail, either of which stops the
 * extraction.
 */
#include "extract/extract_callback.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "extract/entry_path.h"
#include "platform/debug_log.h"

namespace extract {
namespace fs = std::filesystem;

namespace {

// Used when an entry carries no permissions of its own.
constexpr unsigned kDefaultFilePermissions = 0666;
constexpr unsigned kDefaultFolderPermissions = 0777;
constexpr unsigned kPermissionBits = 0777;  // set-id and sticky bits never come from an archive
constexpr unsigned kOwnerAll = 0700;        // later entries and updates must get into every folder

// The labels are padded to one width so the logged paths line up; kSkip and any value outside the
// enum both get the skipping label.
const char* ModeLabel(AskMode mode) {
    switch (mode) {
    case AskMode::kExtract:
        return "Extracting  ";
    case AskMode::kTest:
        return "Testing     ";
    case AskMode::kSkip:
        break;
    }
    return "Skipping    ";
}

}  // namespace

CQm7zEctractCallback::CQm7zEctractCallback(std::string outputFolder, ISevenZipCallback* receiver)
    : outputFolder_(std::move(outputFolder)), receiver_(receiver) {
    std::error_code ec;
    // On failure `ec` is set and root_ stays empty, and GetStream then refuses every entry it is
    // asked to extract, so the folder must already exist when the callback is built.
    root_ = fs::canonical(outputFolder_, ec);
}

CallResult CQm7zEctractCallback::SetTotal(std::uint64_t total) {
    if (receiver_ != nullptr) {
        receiver_->SetTotal(total);
    }
    return CallResult::kOk;
}

CallResult CQm7zEctractCallback::SetCompleted(const std::uint64_t* completed) {
    // A null `completed` is dropped rather than forwarded.
    if (receiver_ != nullptr && completed != nullptr) {
        receiver_->SetCompleted(completed);
    }
    return CallResult::kOk;
}

CallResult CQm7zEctractCallback::GetStream(const EntryInfo& entry, AskMode mode) {
    // Whatever the previous entry left open is closed and its state cleared first, so a refused or
    // skipped entry never writes through the last entry's stream.
    stream_.Close();
    written_ = false;
    fullPath_.clear();
    if (!entry.nameReadable) {
        return CallResult::kFail;
    }
    entry_ = entry;
    storedPath_ = extract::StoredPath(entry.name.value_or(""));
    // Testing or skipping only records the stored path; nothing on disk is checked or touched.
    if (mode != AskMode::kExtract) {
        return CallResult::kOk;
    }
    if (!IsContainedPath(storedPath_)) {
        return Refuse("path leaves the output folder");
    }
    // Plain concatenation: the output folder is expected to end with '/', as RunExtractOperation's
    // contract states.
    fullPath_ = outputFolder_ + storedPath_;
    fs::path full(fullPath_);
    // The lexical check above cannot see links already on disk, so the parent folder is resolved
    // against root_; a folder entry is resolved itself too, since an existing link could stand at
    // its own path. An empty root_ refuses everything.
    bool inside = !root_.empty() && ResolvesInside(root_, full.parent_path()) &&
                  (entry_.kind != EntryKind::kFolder || ResolvesInside(root_, full));
    if (!inside) {
        return Refuse("path leads through a link outside the output folder");
    }
    std::string::size_type slash = storedPath_.rfind('/');
    if (slash != std::string::npos) {
        std::error_code ec;
        // Errors are ignored here; a missing parent makes the mkdir, create or link below fail
        // instead.
        fs::create_directories(outputFolder_ + storedPath_.substr(0, slash), ec);
    }
    switch (entry_.kind) {
    case EntryKind::kFolder:
        return MakeFolder(fullPath_, entry_.permissions.value_or(kDefaultFolderPermissions));
    case EntryKind::kFile:
        return MakeFile();
    case EntryKind::kSymlink:
    case EntryKind::kHardlink:
        return MakeLink();
    case EntryKind::kOther:
        break;
    }
    return CallResult::kOk;  // devices, pipes and sockets are never created
}

CallResult CQm7zEctractCallback::Refuse(const char* why) {
    ++errors_;
    platform::DebugPrint("ERROR: Refused entry %s : %s\n", storedPath_.c_str(), why);
    return CallResult::kAbort;
}

CallResult CQm7zEctractCallback::MakeFolder(const std::string& path, unsigned permissions) {
    // The stored bits go through the umask, and kOwnerAll is added so the owner can always enter
    // and write the folder. An existing directory counts as success, but an existing non-folder at
    // the path does not.
    if (::mkdir(path.c_str(), (permissions & kPermissionBits) | kOwnerAll) == 0 ||
        (errno == EEXIST && fs::is_directory(path))) {
        written_ = true;
        return CallResult::kOk;
    }
    platform::DebugPrint("can not create folder %s\n", path.c_str());
    return CallResult::kAbort;
}

CallResult CQm7zEctractCallback::MakeFile() {
    if (entry_.encrypted) {
        return CallResult::kOk;  // no password: the data cannot be read, so nothing is created
    }
    // Whatever stands at the path is removed first; if that fails, the extraction stops.
    if (!RemoveExisting(fullPath_)) {
        platform::DebugPrint("ERROR: Can not delete output file %s\n", fullPath_.c_str());
        return CallResult::kAbort;
    }
    // Created with the stored permission bits, so the user's umask applies as for any new file.
    unsigned permissions = entry_.permissions.value_or(kDefaultFilePermissions) & kPermissionBits;
    if (!stream_.Create(fullPath_, permissions)) {
        platform::DebugPrint("can not open output file %s\n", fullPath_.c_str());
        return CallResult::kAbort;
    }
    written_ = true;
    return CallResult::kOk;
}

CallResult CQm7zEctractCallback::MakeLink() {
    const std::string& target = entry_.linkTarget;
    bool symbolic = entry_.kind == EntryKind::kSymlink;
    // A symbolic link keeps its target text as stored, relative to the link's own folder; a hard
    // link needs an existing path, so its target is mapped into the output folder.
    std::string source = symbolic ? target : outputFolder_ + extract::StoredPath(target);
    // The lexical check and the resolution on disk must both keep the target under root_.
    bool contained = symbolic ? IsContainedLinkTarget(storedPath_, target) &&
                                    ResolvesInside(root_, fs::path(fullPath_).parent_path() / target)
                              : IsContainedPath(extract::StoredPath(target)) && ResolvesInside(root_, source);
    if (!contained) {
        return Refuse("link target leaves the output folder");
    }
    if (!RemoveExisting(fullPath_)) {
        platform::DebugPrint("ERROR: Can not delete output file %s\n", fullPath_.c_str());
        return CallResult::kAbort;
    }
    int rc = symbolic ? ::symlink(source.c_str(), fullPath_.c_str()) : ::link(source.c_str(), fullPath_.c_str());
    if (rc != 0) {
        platform::DebugPrint("can not open output file %s\n", fullPath_.c_str());
        return CallResult::kAbort;
    }
    written_ = true;
    return CallResult::kOk;
}

void CQm7zEctractCallback::PrepareOperation(AskMode mode) {
    extractMode_ = mode == AskMode::kExtract;
    // The line is finished (and written whole) when the entry's result is known.
    operationLine_ = std::string(ModeLabel(mode)) + storedPath_;
}

CallResult CQm7zEctractCallback::SetOperationResult(OperationResult result) {
    CallResult answer = CallResult::kOk;
    if (result != OperationResult::kOk) {
        // Every failed entry stops the extraction, and its half-written file goes with it.
        ++errors_;
        answer = CallResult::kFail;
    } else if (stream_.IsOpen()) {
        // The modification time is set just before closing, once all data is written.
        if (entry_.modified) {
            stream_.SetModified(*entry_.modified);
        }
        if (stream_.Close() != 0) {
            answer = CallResult::kSystemError;
        }
    }
    if (answer != CallResult::kOk) {
        stream_.Discard();
    } else if (extractMode_ && written_ && entry_.permissions) {
        FileExtracted(fullPath_.c_str());
    }
    // The log line is written for every entry, failed or not, and then cleared.
    platform::DebugOutput(operationLine_);
    operationLine_.clear();
    return answer;
}

int CQm7zEctractCallback::FileExtracted(const char* path) {
    // Returns 1 when there is no path or no receiver, and 0 after notifying.
    if (path == nullptr || receiver_ == nullptr) {
        return 1;
    }
    receiver_->FileExtracted(path);
    return 0;
}

}  // namespace extract
