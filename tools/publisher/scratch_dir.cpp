/*
 * Makes a uniquely named folder with mkdtemp and removes it recursively on destruction, ignoring
 * errors.
 */
#include "tools/publisher/scratch_dir.h"

#include <stdlib.h>

namespace publisher {

ScratchDir::ScratchDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace publisher
