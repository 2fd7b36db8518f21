#pragma once
#include <cstdint>
#include <filesystem>

namespace bench {

// Writes a game-like tree of exactly `totalBytes`: thousands of small text and binary files
// and a few large ones, about half of it compressible text and half incompressible data.
// The same bytes every time.
bool WriteSampleTree(const std::filesystem::path& root, std::uint64_t totalBytes);

}  // namespace bench
