#pragma once
#include <string>

namespace platform {

// The user's configuration folder, without a trailing '/': $XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config ("/.config" when HOME is unset).
std::string UserConfigFolder();

}  // namespace platform
