#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "workflow/install_manifest.h"

namespace workflow {

enum class Damage {
    kMissing,     // nothing at the path
    kWrongKind,   // something else than the manifest's kind stands there (a link for a file, ...)
    kSize,        // a file of another size
    kDigest,      // the size is right, the bytes are not
    kUnreadable,  // it cannot be read
    kLinkTarget,  // a symbolic link pointing elsewhere
};
const char* DamageText(Damage damage);

struct Problem {
    Damage damage = Damage::kMissing;
    std::string path;  // relative to the install folder
    bool package = false;
    std::uint64_t expectedSize = 0, foundSize = 0;
};

struct CheckResult {
    std::vector<Problem> problems;  // in the manifest's order, packages first
    std::size_t files = 0, folders = 0, links = 0, packages = 0;
    std::uint64_t bytes = 0;  // of the files and packages checked
};

// Sizes of the files and packages the check reads, for a progress display.
std::uint64_t CheckTotalBytes(const InstallManifest& manifest);

// Checks the install in `installFolder` against `manifest`: every entry is looked up below the
// folder without following a link; files and packages are read and digested on `threads` threads
// (0: one per core; all joined before it returns), four files at a time on each (their digests
// side by side), large files first and spread over the threads, then the others a few dozen at a
// time in the order they lie on the disk. `bytesDone` (when given) grows as files are read.
CheckResult CheckInstall(const std::string& installFolder, const InstallManifest& manifest,
                         std::atomic<std::uint64_t>* bytesDone = nullptr, unsigned threads = 0);

}  // namespace workflow
