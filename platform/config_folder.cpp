/*
 * Finds the user's XDG configuration and data folders and joins path parts. XdgFolder takes the
 * variable only when it starts with '/', so a relative value falls back to $HOME. JoinPath does
 * all the trimming of slashes.
 */
#include "platform/config_folder.h"

#include <cstdlib>

namespace platform {

namespace {

// An absolute $variable, else $HOME followed by `fallback`; never ending with '/'.
std::string XdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value == '/') {
        return JoinPath(value, "");
    }
    const char* home = std::getenv("HOME");
    return JoinPath(home ? home : "", fallback);
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
    std::string left = folder;
    while (!left.empty() && left.back() == '/') left.pop_back();
    std::size_t start = name.find_first_not_of('/');
    std::string right = start == std::string::npos ? "" : name.substr(start);
    // Nothing is left to join. A folder made only of slashes stays "/": JoinPath("///", "") gives
    // "/", and JoinPath("", "") gives "".
    if (right.empty()) return left.empty() && !folder.empty() ? "/" : left;
    return left + "/" + right;
}

std::string UserConfigFolder() {
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string UserDataFolder() {
    return XdgFolder("XDG_DATA_HOME", ".local/share");
}

}  // namespace platform
