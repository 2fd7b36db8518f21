/*
 * Stores the installer's values in an INI file under the user's config folder, in section
 * "Brightfen". Writes go through WriteValue, which returns ENOENT unless the key folder is an
 * existing directory and returns EIO when the INI write fails. Removal and reads call the INI
 * helpers directly.
 */
#include "workflow/registry_store.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/config_folder.h"
#include "platform/ini_file.h"

namespace workflow {
namespace {

constexpr const char* kSection = "Brightfen";

int WriteValue(const std::string& name, const std::string& value) {
    struct stat st {};
    if (::stat(RegistryKeyFolder().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return ENOENT;
    }
    return platform::IniWrite(RegistryFile(), kSection, name, value) ? 0 : EIO;
}

}  // namespace

std::string RegistryKeyFolder() {
    return platform::UserConfigFolder() + "/Brightfen/";
}

std::string RegistryFile() {
    return RegistryKeyFolder() + "registry.ini";
}

int WriteInstallPathValue(const std::string& path) {
    // Only the first 260 characters of the path are stored.
    return WriteValue("Morvane", path.substr(0, 260));
}

int WriteWindowMark(std::uint32_t mark) {
    return WriteValue("ZqLoginHandle", std::to_string(mark));
}

bool RemoveInstallMarks() {
    bool path = platform::IniDelete(RegistryFile(), kSection, "Morvane");
    bool mark = platform::IniDelete(RegistryFile(), kSection, "ZqLoginHandle");
    // Both deletes run before their results are combined.
    return path && mark;
}

std::string ReadRegistryValue(const std::string& name) {
    return platform::IniRead(RegistryFile(), kSection, name, "");
}

}  // namespace workflow
