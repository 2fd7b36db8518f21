#pragma once
#include <cstdint>
#include <filesystem>

namespace bench {

// Writes a game-like tree of exactly `totalBytes`: thousands of small text and binary files
// and a few large ones, about `textPercent` of it compressible text and the rest incompressible
// data (as textures and audio are). The same bytes every time for the same arguments; the small
// files' count follows the size (as many as below at 1 GiB and 50 %).
bool WriteSampleTree(const std::filesystem::path& root, std::uint64_t totalBytes, int textPercent = 50);

}  // namespace bench
