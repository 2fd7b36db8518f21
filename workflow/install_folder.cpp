#include "workflow/install_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "workflow/registry_store.h"

namespace workflow {

const char* const kDefaultFolderSuffix = "Games/Halvorn/Orvandel Online/";
const char* const kWatchdogText = "The installation of Orvandel Online requires 5GB of storage space.\r\n"
                                  "There is not enough storage space in the current disk\r\n"
                                  "because other programs are taking up some space.\r\n"
                                  "Please select another disk to install.";

std::string WithSeparator(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

namespace {

// The user's home folder from the password database, "" when it has none.
std::string HomeOfUser(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* user = nullptr;
    // A record larger than the buffer asks for a larger one; a few doublings hold any real one.
    for (int tries = 0; tries < 6; ++tries) {
        const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &user);
        if (rc != ERANGE) break;
        buffer.resize(buffer.size() * 2);
    }
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

}  // namespace

std::string InstallRoot(const DriveSource& source) {
    std::string root = BestFixedDrive(source);
    if (!root.empty()) return root;
    // No disk qualifies (an empty mount table, a root on ZFS, ...): the home folder's file
    // system stands in, never a folder relative to wherever the installer was started.
    std::string home = source.home();
    if (home.empty() || home.front() != '/') {
        home = HomeOfUser(::getuid());
    }
    return home.empty() || home.front() != '/' ? "/" : WithSeparator(home);
}

std::string DefaultInstallFolder(const DriveSource& source) {
    std::string folder = (InstallRoot(source) + kDefaultFolderSuffix).substr(0, 260);
    WriteInstallPathValue(folder);
    ::mkdir(folder.c_str(), 0755);
    return folder;
}

std::string DiskSpaceLineText(std::uint64_t freeGB) {
    char text[128];
    std::snprintf(text, sizeof text, "At least 5 GB of free disk space is required. Disk space available: %u GB.",
                  static_cast<unsigned>(freeGB));
    return text;
}

std::string DiskSpaceRoot(const std::string& installTo) {
    // Free space belongs to a filesystem, not a drive letter: the folder itself (or its nearest
    // existing parent) names it.
    return installTo;
}

bool DiskSpaceWatchdog(double totalMiB, double doneMiB, const std::string& installFolder, View& view,
                       const DriveSource& source) {
    std::uint64_t freeGB = FreeSpaceGB(installFolder, &view, source);
    if (totalMiB > 0 && doneMiB > 0 && (totalMiB - doneMiB) / 1024 > static_cast<double>(freeGB)) {
        view.OpenBox({kWatchdogText, "tips", MessageButtons::kOk}, nullptr);
        return true;
    }
    return false;
}

}  // namespace workflow
