/*
 * Decides which local disk suits an install and how much room a folder has. DriveSource bundles
 * the queries for mounts, removability, free bytes, writability and home. SystemDrives fills them
 * from the running system, so IsFixedDisk, BestFixedDrive and FreeSpaceGB work the same on
 * replaced pieces. BestFixedDrive filters the mount table through IsFixedDisk and ranks the drives
 * by whole GB. FreeSpaceGB walks up to an existing folder before asking for its free bytes.
 */
#include "workflow/drive_space.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "workflow/install_folder.h"

namespace workflow {

const char* const kStartRefusedText = "The installation of Orvandel Online requires 5GB of storage space.\r\n"
                                      "There is not enough storage space in the current disk.\r\n"
                                      "Please select another disk to install.";

namespace {

std::vector<MountEntry> SystemMountTable() {
    const char* override = std::getenv("MORVANE_MOUNTS");
    // A set, non-empty MORVANE_MOUNTS names another mount table file to read. An empty value falls
    // back to /proc/self/mounts.
    return platform::ReadMountTable(override && *override ? override : "/proc/self/mounts");
}

bool DeviceRemovable(const std::string& device) {
    std::error_code ec;
    // canonical resolves links such as a by-uuid name to the real device node. A failure counts
    // the device as not removable.
    std::filesystem::path dev = std::filesystem::canonical(device, ec);
    if (ec) {
        return false;
    }
    // /sys/class/block/<name> of a partition has the disk as its parent folder.
    std::filesystem::path sys = std::filesystem::canonical("/sys/class/block" / dev.filename(), ec);
    if (ec) {
        return false;
    }
    // The partition's own "removable" file is read first, then its disk's. The first one that
    // yields a number decides, and 1 means removable.
    for (const auto& candidate : {sys / "removable", sys.parent_path() / "removable"}) {
        std::ifstream in(candidate);
        int value = 0;
        if (in >> value) {
            return value == 1;
        }
    }
    return false;
}

std::optional<std::uint64_t> StatFreeBytes(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    // f_bavail: what the user can fill; blocks reserved for root are not the player's.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

// Whole GB the way the drive list counts it: MiB in 32 bits, then / 1024.
std::uint64_t WholeGBFromMiB(std::uint64_t bytes) {
    // Example: 10737418240 bytes gives high 2 and low 2147483648. 2 << 12 is 8192 and the low part
    // >> 20 is 2048, so mib is 10240 and the result is 10.
    std::uint32_t high = static_cast<std::uint32_t>(bytes >> 32);
    std::uint32_t low = static_cast<std::uint32_t>(bytes);
    std::uint32_t mib = (high << 12) + (low >> 20);
    return mib / 1024;
}

bool IsInside(const std::string& path, const std::string& mountPoint) {
    std::string mount = WithSeparator(mountPoint);
    // Both sides end in a separator before the prefix test, so the match is made on whole path
    // components.
    return WithSeparator(path).compare(0, mount.size(), mount) == 0;
}

}  // namespace

DriveSource SystemDrives() {
    return DriveSource{SystemMountTable, DeviceRemovable, StatFreeBytes,
                       [](const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }, HomeFolder};
}

bool IsFixedDisk(const MountEntry& entry, const DriveSource& source) {
    static const std::set<std::string> kNotLocal = {
        "tmpfs",    "devtmpfs",   "ramfs", "proc", "sysfs",     "cgroup", "cgroup2", "overlay",
        "squashfs", "iso9660",    "udf",   "nfs",  "nfs4",      "cifs",   "smb3",    "smbfs",
        "sshfs",    "fuse.sshfs", "9p",    "ceph", "glusterfs", "afs"};
    // An entry qualifies only when it is a /dev/ device, not a loop device, not one of the listed
    // types and not mounted with the "ro" option. Only then is the device's removability asked.
    if (entry.device.compare(0, 5, "/dev/") != 0 || kNotLocal.count(entry.fsType) != 0 ||
        entry.device.compare(0, 9, "/dev/loop") == 0 || platform::HasOption(entry.options, "ro")) {
        return false;
    }
    return !source.removable(entry.device);
}

std::string BestFixedDrive(const DriveSource& source) {
    std::uint64_t best = 0;
    std::string result;
    std::set<std::string> seen;
    std::string home = source.home();
    for (const MountEntry& entry : source.mounts()) {
        // `seen` keeps the first qualifying entry of each mount point. A later entry for the same
        // point is skipped.
        if (!IsFixedDisk(entry, source) || !seen.insert(entry.mountPoint).second) {
            continue;
        }
        std::string root = WithSeparator(entry.mountPoint);
        if (!source.writable(root)) {
            // Stand in the user's home when it lives on this filesystem; otherwise the user can't use it.
            if (home.empty() || !IsInside(home, entry.mountPoint)) continue;
            root = WithSeparator(home);
        }
        // Free bytes are always read at the mount point, even when the home stands in for it.
        std::optional<std::uint64_t> bytes = source.freeBytes(entry.mountPoint);
        if (!bytes) {
            continue;
        }
        std::uint64_t gb = WholeGBFromMiB(*bytes);
        if (gb > best) {
            best = gb;
            result = root;
        }
    }
    return result;
}

std::uint64_t FreeSpaceGB(const std::string& folder, View* view, const DriveSource& source) {
    // The folder may not exist yet: ask for the nearest level that does.
    std::filesystem::path probe = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
    std::error_code ec;
    // "/data/games/new" with "new" missing probes "/data/games". The loop stops at a root, whose
    // parent is itself, or at a relative path with no parent.
    while (!std::filesystem::exists(probe, ec) && probe.has_parent_path() && probe != probe.parent_path()) {
        probe = probe.parent_path();
    }
    if (std::optional<std::uint64_t> bytes = source.freeBytes(probe.string())) {
        // Dividing by 2^30 truncates: 5.9 GiB gives 5.
        return static_cast<std::uint64_t>(static_cast<double>(*bytes) / 1073741824.0);
    }
    if (std::optional<std::uint64_t> bytes = source.freeBytes(probe.string())) {
        return WholeGBFromMiB(*bytes);
    }
    // errno is taken before the message is built, so the view cannot change the number shown.
    int error = errno;
    if (view != nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "%s-%d", "read space fail", error);
        view->OpenBox({text, "result", MessageButtons::kOk}, nullptr);
    }
    return 0;
}

}  // namespace workflow
