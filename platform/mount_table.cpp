/*
 * Reads a mount table line by line into MountEntry records, and tells whether a comma-separated
 * option list holds a given option. Each line is split on whitespace, and its first four fields
 * are taken. Only the device and the mount point then go through UnescapeMountField, which turns a
 * backslash and three octal digits into one byte. HasOption compares whole comma-separated items,
 * so "ro" matches neither "rox" nor "errors=remount-ro".
 */
#include "platform/mount_table.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

// "\040" and friends in the mount table stand for blanks and other bytes.
std::string UnescapeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // All three digits at i+1 to i+3 must lie inside the field; in "a\040b" the backslash at 1
        // reads "040" and gives a blank, and i then skips the digits.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string oct = field.substr(i + 1, 3);
            if (oct.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::strtol(oct.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

}  // namespace

std::vector<MountEntry> ReadMountTable(const std::string& path) {
    std::ifstream in(path);
    std::vector<MountEntry> mounts;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        MountEntry e;
        if (fields >> e.device >> e.mountPoint >> e.fsType >> e.options) {
            e.device = UnescapeMountField(e.device);
            e.mountPoint = UnescapeMountField(e.mountPoint);
            mounts.push_back(e);
        }
    }
    return mounts;
}

bool HasOption(const std::string& options, const std::string& name) {
    std::istringstream in(options);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item == name) return true;
    }
    return false;
}

}  // namespace platform
