#pragma once
#include <filesystem>
#include <string>

namespace publisher {

enum class Lookup { Found, NotFound, Forbidden };

struct ServedFile {
    Lookup result = Lookup::NotFound;
    std::filesystem::path file;  // canonical, set when Found
};

// Maps a decoded request path onto a regular file inside `root` (canonical). ".." segments
// and anything that resolves outside the root, through symbolic links too, are Forbidden.
ServedFile FindServedFile(const std::filesystem::path& root, const std::string& requestPath);

}  // namespace publisher
