#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

// Digests computed by the Python reference beside these tests (file_digest_ref.py).
// Fails the calling test when the script cannot run or prints something unexpected.
std::vector<std::uint32_t> ReferenceDigests(const std::vector<std::filesystem::path>& files);
