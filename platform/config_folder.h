#pragma once
#include <string>

namespace platform {

// The user's configuration folder, without a trailing '/': $XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config ("/.config" when HOME is unset).
std::string UserConfigFolder();

// The user's data folder, without a trailing '/': $XDG_DATA_HOME when it is an absolute path,
// else $HOME/.local/share.
std::string UserDataFolder();

// `folder` and `name` joined by exactly one '/'.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace platform
