#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/publisher_process.h"
#include "tests/support/temp_dir.h"

namespace publishertest {

// The folder a test publisher serves, with a file outside it that must never be served:
//   root/en_my/morvane.7z  (1 MiB + 123 bytes)   root/en_my/art.vpk (64 KiB)
//   root/other.bin (1000 bytes)   root/empty.bin   root/escape -> ../secret.txt
struct ServedTree {
    ServedTree();
    testsupport::TempDir dir;
    std::filesystem::path root;
    std::string archive;
    std::string art;
    std::string other;
};

// Options for a publisher of `root`, every field given.
testsupport::PublisherOptions Serving(const std::filesystem::path& root, std::vector<std::string> faults = {},
                                      std::string cert = "server", std::filesystem::path eventLog = {});

inline constexpr const char* kArchivePath = "/en_my/morvane.7z";
inline constexpr const char* kArtPath = "/en_my/art.vpk";
inline constexpr const char* kSecret = "secret outside the root";

}  // namespace publishertest
