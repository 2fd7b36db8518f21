#pragma once
#include <string>

#include "platform/unique_fd.h"

namespace workflow {

// "tmp_download/install.lock" below the install folder: held (flock) for a whole install, repair,
// uninstall or check, so that two installers never work on one folder at once.
inline constexpr char kInstallLockName[] = "tmp_download/install.lock";

enum class LockOutcome {
    kHeld,    // this process has the folder
    kBusy,    // another installer has it
    kFailed,  // the lock file could not be made or opened (error() says why)
};

// One installer's hold on an install folder, released when the object goes (or the process
// ends, however it ends: the kernel drops a flock with its last descriptor).
class InstallLock {
public:
    InstallLock() = default;
    InstallLock(InstallLock&&) noexcept = default;
    InstallLock& operator=(InstallLock&&) noexcept = default;

    // Exclusive for what writes (install, repair, uninstall); `shared` for a check, which may
    // run beside another check but not beside a writer. With `create`, the install folder and
    // its status folder are made when missing; without, a missing one is kFailed with ENOENT.
    // Never waits: a folder in use answers kBusy at once. The lock file is opened below the
    // folder without following a link, as every file of the status folder is.
    static InstallLock Take(const std::string& installFolder, bool create, bool shared = false);

    LockOutcome outcome() const { return outcome_; }
    bool held() const { return outcome_ == LockOutcome::kHeld; }
    int error() const { return error_; }  // errno of kFailed
    void Release();

private:
    platform::UniqueFd fd_;
    LockOutcome outcome_ = LockOutcome::kFailed;
    int error_ = 0;
};

// "Another installer is using <folder>." for the terminal and the window's box.
std::string FolderInUseText(const std::string& installFolder);

}  // namespace workflow
