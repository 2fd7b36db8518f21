#pragma once
#include <string>
#include <vector>

namespace platform {

// One line of the mount table.
struct MountEntry {
    std::string device;
    std::string mountPoint;
    std::string fsType;
    std::string options;
};

// The lines of a mount table in the /proc/self/mounts format, device and mount point with their
// octal escapes ("\040" for a blank) undone; lines with fewer than four fields are left out, and
// a file that cannot be read gives no lines.
std::vector<MountEntry> ReadMountTable(const std::string& path);

// Whether the comma-separated `options` hold `name` as one whole option.
bool HasOption(const std::string& options, const std::string& name);

}  // namespace platform
