/*
 * Finds the running program's folder by reading the /proc/self/exe link and cutting the path after
 * its last slash.
 */
#include "app/executable_folder.h"

#include <unistd.h>

#include <vector>

namespace app {

std::string ExecutableFolder() {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink gives no sign of truncation, so a result that fills the buffer is refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}

bool MakeExecutableFolderCurrent() {
    const std::string folder = ExecutableFolder();
    return !folder.empty() && ::chdir(folder.c_str()) == 0;
}

}  // namespace app
