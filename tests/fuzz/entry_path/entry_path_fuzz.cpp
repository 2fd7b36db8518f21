// The extraction's rules for entry paths: an archive is the publisher's file, and only a path
// these rules accept is ever written.
#include <filesystem>

#include "extract/entries/entry_path.h"
#include "tests/fuzz/fuzz_kit.h"

using fuzzkit::Require;

namespace {

// No component of a relative path climbs out of its folder.
bool StaysInside(const std::filesystem::path& path) {
    if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
    int depth = 0;
    for (const auto& part : path.lexically_normal()) {
        if (part == "..") {
            --depth;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
        if (depth < 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string stored = extract::StoredPath(fuzzkit::Text(data, size));
    Require(!stored.empty(), "every entry has a stored path");
    Require(stored.find('\\') == std::string::npos, "backslashes read as separators");
    if (extract::IsContainedPath(stored)) {
        Require(StaysInside(stored), "a contained path stays inside the folder");
    }
    return 0;
}
