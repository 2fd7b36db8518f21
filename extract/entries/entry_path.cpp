#include "extract/entries/entry_path.h"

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

std::string NameBytes(std::string_view utf8) {
    std::string bytes;
    bytes.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // Both continuation bytes must exist. For example, EE BE 81 gives the byte 0x81 and EE BF
        // 80 gives 0xC0.
        if (lead == 0xEE && i + 2 < utf8.size()) {
            const auto second = static_cast<unsigned char>(utf8[i + 1]);
            const auto third = static_cast<unsigned char>(utf8[i + 2]);
            // U+EF80..U+EFBF are EE BE 80..BF, U+EFC0..U+EFFF are EE BF 80..BF.
            if ((second == 0xBE || second == 0xBF) && (third & 0xC0) == 0x80) {
                bytes += static_cast<char>((second == 0xBE ? 0x80 : 0xC0) | (third & 0x3F));
                i += 2;
                continue;
            }
        }
        bytes += utf8[i];
    }
    return bytes;
}

bool IsContainedPath(std::string_view stored) {
    if (stored.empty() || stored.front() == '/') {
        return false;
    }
    for (const auto& part : fs::path(stored)) {
        // Any ".." part fails, even one that would stay inside, such as a/../b; a name that merely
        // starts with dots passes.
        if (part == "..") {
            return false;
        }
    }
    return true;
}

}  // namespace extract
