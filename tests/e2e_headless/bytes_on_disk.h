#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace e2e {

// Bytes of the downloads on disk below an install folder: the ".kv!" files being written and the
// packages that are complete (the archive until the extraction deletes it).
inline std::uintmax_t DownloadedOnDisk(const std::filesystem::path& installFolder) {
    namespace fs = std::filesystem;
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(installFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool partial = name.size() > 4 && name.compare(name.size() - 4, 4, ".kv!") == 0;
        if (!partial && name != "morvane.7z" && name != "art.vpk" && name != "data.vpk") continue;
        std::error_code sizeError;
        const std::uintmax_t size = it->is_regular_file(sizeError) ? it->file_size(sizeError) : 0;
        if (!sizeError) total += size;
    }
    return total;
}

}  // namespace e2e
