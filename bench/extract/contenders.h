#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// Seconds spent on one extraction: wall clock, and processor time (user + system) of the
// extracting process, which other load on the machine disturbs much less.
struct Timing {
    double wall = -1;  // negative when the extraction failed
    double cpu = 0;
};

// One way of extracting the archive into a folder.
struct Contender {
    std::string name;
    Timing (*Run)(const std::filesystem::path& archive, const std::filesystem::path& out);
};

std::vector<Contender> Contenders();

// Bytes held by the regular files under `root`.
std::uint64_t TreeBytes(const std::filesystem::path& root);

}  // namespace bench
