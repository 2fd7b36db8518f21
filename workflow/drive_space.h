#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/mount_table.h"
#include "workflow/view.h"

namespace workflow {

// Below this many whole GB free, a start is refused.
constexpr std::uint64_t kMinimumFreeGB = 5;

extern const char* const kStartRefusedText;

using platform::MountEntry;

// Where the drive queries get their facts; tests replace each piece.
struct DriveSource {
    std::function<std::vector<MountEntry>()> mounts;
    // Whether the block device behind `device` is removable (USB sticks, optical drives).
    std::function<bool(const std::string& device)> removable;
    // Bytes the user may still write on the filesystem at `path` (blocks reserved for root left
    // out), or nothing with errno set.
    std::function<std::optional<std::uint64_t>(const std::string& path)> freeBytes;
    // Whether the user may create folders directly at `path`.
    std::function<bool(const std::string& path)> writable;
    // The user's home folder.
    std::function<std::string()> home;
};

// The running system: /proc/self/mounts (or $MORVANE_MOUNTS when set), /sys/block, statvfs.
DriveSource SystemDrives();

// A mounted local disk filesystem: a block device, writable, not removable, not a
// memory, pseudo or network filesystem.
bool IsFixedDisk(const MountEntry& entry, const DriveSource& source);

// The mount point ("/..." ending in "/") of the fixed disk with the most free space, counted in
// whole GB; ties keep the earlier mount, under 1 GB is never chosen; empty when none qualifies.
// A mount the user cannot write to is represented by the user's home when the home lies on it.
std::string BestFixedDrive(const DriveSource& source = SystemDrives());

// Free space in whole GB (truncated) of the filesystem that holds `folder` (the folder itself
// or its nearest existing parent). When it cannot be read, shows "read space fail-<errno>" with
// the caption "result" through `view` (when given) and returns 0.
std::uint64_t FreeSpaceGB(const std::string& folder, View* view, const DriveSource& source = SystemDrives());

}  // namespace workflow
