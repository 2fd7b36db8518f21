#pragma once
#include <cstdint>
#include <string>

namespace workflow {

// The publisher's settings store: values under the "Brightfen" key live in
// $XDG_CONFIG_HOME/Brightfen/registry.ini (~/.config when unset). The installer never creates
// the key: when the folder is missing the key counts as absent and nothing is written.
std::string RegistryKeyFolder();
std::string RegistryFile();

// 0 on success, otherwise an errno value (ENOENT when the key is absent).
int WriteInstallPathValue(const std::string& path);  // "Morvane"
int WriteWindowMark(std::uint32_t mark);             // "ZqLoginHandle"

// Removes both values above; true when neither is left.
bool RemoveInstallMarks();
// The stored value, or "" when absent (for tests and for other programs of the game).
std::string ReadRegistryValue(const std::string& name);

}  // namespace workflow
