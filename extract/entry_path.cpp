#include "extract/entry_path.h"

#include <algorithm>
#include <filesystem>

namespace extract {
namespace fs = std::filesystem;

std::string StoredPath(std::string_view name) {
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path.empty() ? std::string("[Content]") : path;
}

bool IsContainedPath(std::string_view stored) {
    if (stored.empty() || stored.front() == '/') {
        return false;
    }
    for (const auto& part : fs::path(stored)) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

}  // namespace extract
