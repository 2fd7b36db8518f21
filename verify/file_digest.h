#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace verify {

// The package list's 32-bit digest of a whole file: SuperFastHash chained over 65,536-byte
// blocks (seeded with the size's low 32 bits, one avalanche after each whole block, the
// remainder hashed with the running value as its seed). A file under 64 KiB gets exactly the
// published SuperFastHash of its bytes.
//
// Empty when `path` is not a regular file that can be read to the size it had when opened
// (missing, a folder, a device, a read error, or shrunk while read).
std::optional<std::uint32_t> ReadFileDigest(const std::string& path);

// The same over the file open at `fd` (read from its current offset, left open).
std::optional<std::uint32_t> ReadFileDigest(int fd);

// The same digest, 0 when the file cannot be read (and for an empty file).
std::uint32_t FileDigest(const std::string& path);

}  // namespace verify
