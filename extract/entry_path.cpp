#include "extract/entry_path.h"

#include <algorithm>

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

bool IsContainedLinkTarget(std::string_view stored, std::string_view target) {
    if (target.empty() || target.front() == '/') {
        return false;
    }
    // Resolved against the link's own folder, as the system will resolve it.
    fs::path resolved = (fs::path(stored).parent_path() / fs::path(target)).lexically_normal();
    return resolved.empty() || *resolved.begin() != "..";
}

bool ResolvesInside(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec) {
        return false;
    }
    fs::path rel = real.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace extract
