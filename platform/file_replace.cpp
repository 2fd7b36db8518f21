/*
 * Replaces a file's contents whole, either by path or relative to a folder handle. It writes a
 * temporary sibling file and renames it over the target. Both forms check the write, the close and
 * the rename, and they remove the temporary file when any of these fails.
 */
#include "platform/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/beneath.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace platform {

bool ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t mode) {
    // The process id in the name keeps concurrent processes from sharing one temporary file.
    // O_TRUNC clears a file left over by this same process.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!file) {
        return false;
    }
    const bool written = WriteAll(file.Get(), bytes);
    // Closed by hand: a failed close can be the write failing late (NFS, quota).
    const bool ok = ::close(file.Release()) == 0 && written && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
    }
    return ok;
}

bool ReplaceFileBeneath(int folder, std::string_view relative, std::string_view bytes, mode_t mode) {
    BeneathEntry at = EntryBeneath(folder, relative);
    if (!at.parent) {
        return false;
    }
    const std::string temp = at.name + ".tmp" + std::to_string(::getpid());
    // The create below uses O_EXCL with O_NOFOLLOW, which refuses any existing entry, links
    // included. So whatever stands at the temporary name is removed first.
    if (!RemoveNonFolderAt(at.parent.Get(), temp)) {
        return false;
    }
    UniqueFd file(::openat(at.parent.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) {
        return false;
    }
    const bool written = WriteAll(file.Get(), bytes);
    const bool ok = ::close(file.Release()) == 0 && written &&
                    ::renameat(at.parent.Get(), temp.c_str(), at.parent.Get(), at.name.c_str()) == 0;
    if (!ok) {
        ::unlinkat(at.parent.Get(), temp.c_str(), 0);
    }
    return ok;
}

}  // namespace platform
