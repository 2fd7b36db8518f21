/*
 * Takes the per-folder installer lock. It can first make the install folder and its status folder,
 * then opens the lock file beneath the folder and flocks it without waiting. It then reopens the
 * file by name to confirm that the locked file is still the one at that path. The returned
 * InstallLock carries the descriptor, an outcome and an errno.
 */
#include "workflow/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/beneath.h"
#include "workflow/install_folder.h"

namespace workflow {
namespace {

constexpr char kStatusFolderName[] = "tmp_download";

}  // namespace

InstallLock InstallLock::Take(const std::string& installFolder, bool create, bool shared) {
    InstallLock lock;
    if (create) {
        std::error_code ec;
        // Errors here are ignored; a folder that could not be made shows up as the OpenFolder
        // failure just after.
        std::filesystem::create_directories(installFolder, ec);  // the folder's own path is the user's
    }
    platform::UniqueFd root = platform::OpenFolder(WithSeparator(installFolder));
    if (!root) {
        lock.error_ = errno;
        return lock;
    }
    if (create && !platform::MakeFoldersBeneath(root.Get(), kStatusFolderName, 0777)) {
        lock.error_ = errno;
        return lock;
    }
    // An uninstall removes the lock file while it holds it: a file locked after it was unlinked
    // guards nothing, so the lock is taken again on the one that is there now.
    for (int attempt = 0; attempt < 8; ++attempt) {
        platform::UniqueFd fd = platform::OpenBeneath(root.Get(), kInstallLockName, O_RDWR | O_CREAT, 0644);
        if (!fd) {
            lock.error_ = errno;
            return lock;
        }
        if (::flock(fd.Get(), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
            lock.error_ = errno;
            // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK, which is reported
            // as kBusy; any other flock error is kFailed.
            lock.outcome_ = errno == EWOULDBLOCK ? LockOutcome::kBusy : LockOutcome::kFailed;
            return lock;
        }
        platform::UniqueFd again = platform::OpenBeneath(root.Get(), kInstallLockName, O_RDONLY);
        struct stat held {
        }, there{};
        // The same device and inode mean that the locked descriptor still names the file now at
        // that path.
        if (again && ::fstat(fd.Get(), &held) == 0 && ::fstat(again.Get(), &there) == 0 &&
            held.st_dev == there.st_dev && held.st_ino == there.st_ino) {
            lock.fd_ = std::move(fd);
            lock.outcome_ = LockOutcome::kHeld;
            lock.error_ = 0;
            return lock;
        }
        // A reopen that found no file, or found a different file, goes round again; any other open
        // error ends with its errno.
        if (!again && errno != ENOENT) {
            lock.error_ = errno;
            return lock;
        }
    }
    lock.error_ = EAGAIN;
    return lock;
}

void InstallLock::Release() {
    // Closing the descriptor drops the flock, and the object returns to the default kFailed state
    // with no error.
    fd_.Reset();
    outcome_ = LockOutcome::kFailed;
    error_ = 0;
}

std::string FolderInUseText(const std::string& installFolder) {
    return "Another installer is using " + WithSeparator(installFolder) + ".";
}

}  // namespace workflow
