/*
 * Moves a staged extraction tree into the output folder through folder handles, then makes the
 * pending links there. MoveFolder lists a folder's names before renaming any of them. A folder
 * missing in the output moves in one rename, and one already there is merged by recursing through
 * handles opened without following links. The links are made only after every entry has moved.
 */
#include "extract/during_download/staged_move.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/beneath.h"

namespace extract {
namespace {

// A failure reported without an errno still gets a cause: 0 becomes EIO, so the message never
// reads as success.
ExtractFailure DiskFailure(const std::string& path, int error) {
    if (error == 0) error = EIO;
    return {FailureKind::kDisk, path, error, std::generic_category().message(error)};
}

// The names in the folder handle `folder`, read before anything in it moves.
bool ListFolder(int folder, std::vector<std::string>* names) {
    // fdopendir takes over the handle it is given and closedir closes it, so a duplicate is listed
    // and the caller's `folder` stays open for the renames.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return false;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    ::closedir(listing);
    return true;
}

platform::UniqueFd OpenSubfolder(int parent, const std::string& name) {
    return platform::UniqueFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Moves what `from` holds into `to`; `relative` names both below their roots, for messages.
bool MoveFolder(int from, int to, const std::string& outputFolder, const std::string& relative,
                ExtractFailure* failure) {
    std::vector<std::string> names;
    if (!ListFolder(from, &names)) {
        *failure = DiskFailure(outputFolder + relative, errno);
        return false;
    }
    for (const std::string& name : names) {
        const std::string path = relative + name;
        struct stat staged {};
        if (::fstatat(from, name.c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0) {
            *failure = DiskFailure(outputFolder + path, errno);
            return false;
        }
        // Folders are merged below. Anything else goes by plain renameat, which replaces a file or
        // link at the name; a folder standing there makes it fail, and that errno is reported.
        if (S_ISDIR(staged.st_mode)) {
            // RENAME_NOREPLACE turns an existing name into EEXIST instead of replacing it.
            if (::renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) == 0) continue;
            if (errno != EEXIST) {
                *failure = DiskFailure(outputFolder + path, errno);
                return false;
            }
            struct stat there {};
            // Only a real folder is merged: the check does not follow links, so a link to a folder
            // is refused rather than entered.
            if (::fstatat(to, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(there.st_mode)) {
                *failure = S_ISLNK(there.st_mode) ? ExtractFailure{FailureKind::kRefused, outputFolder + path, 0,
                                                                   "refused: a link stands where the folder goes"}
                                                  : DiskFailure(outputFolder + path, ENOTDIR);
                return false;
            }
            platform::UniqueFd inner = OpenSubfolder(from, name);
            platform::UniqueFd outer = OpenSubfolder(to, name);
            if (!inner || !outer) {
                *failure = DiskFailure(outputFolder + path, errno);
                return false;
            }
            if (!MoveFolder(inner.Get(), outer.Get(), outputFolder, path + "/", failure)) return false;
        } else if (::renameat(from, name.c_str(), to, name.c_str()) != 0) {
            *failure = DiskFailure(outputFolder + path, errno);
            return false;
        }
    }
    return true;
}

}  // namespace

bool MoveStagedTree(const std::string& staged, const std::string& outputFolder, const std::vector<PendingLink>& links,
                    ExtractFailure* failure) {
    platform::UniqueFd from = platform::OpenFolder(staged);
    platform::UniqueFd root = platform::OpenFolder(outputFolder);
    if (!from || !root) {
        *failure = DiskFailure(from ? outputFolder : staged, errno);
        return false;
    }
    if (!MoveFolder(from.Get(), root.Get(), outputFolder, "", failure)) return false;
    // As the extraction does: every link judged before any is made.
    for (const PendingLink& link : links) {
        // Links are judged only after the whole tree has moved, so each sees the output as it
        // finally stands.
        if (const char* why = RefuseLink(root.Get(), link, links)) {
            *failure = {FailureKind::kRefused, outputFolder + link.stored, 0, std::string("refused: ") + why};
            return false;
        }
    }
    for (const PendingLink& link : links) {
        const std::string full = outputFolder + link.stored;
        platform::BeneathEntry at = platform::EntryBeneath(root.Get(), link.stored);
        // Whatever file or link stands at the link's name goes first; a missing parent folder or a
        // failed removal stops the move with errno.
        if (!at.parent || !platform::RemoveNonFolderAt(at.parent.Get(), at.name)) {
            *failure = DiskFailure(full, errno);
            return false;
        }
        if (const int error = MakeLinkAt(root.Get(), link, at.parent.Get(), at.name); error != 0) {
            *failure = DiskFailure(full, error);
            return false;
        }
    }
    return true;
}

}  // namespace extract
