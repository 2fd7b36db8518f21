// The extraction's rules for entry paths and link targets: an archive is the publisher's file.
// Input: the stored name, then (after the first NUL) a link target.
#include <filesystem>

#include "extract/entry_path.h"
#include "tests/fuzz/fuzz_kit.h"

using fuzzkit::Require;

namespace {

// No component of a relative, normal path climbs out of its folder.
bool StaysInside(const std::filesystem::path& path) {
    if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
    int depth = 0;
    for (const auto& part : path.lexically_normal()) {
        if (part == "..") --depth; else if (part != "." && !part.empty()) ++depth;
        if (depth < 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzzkit::Text(data, size);
    const std::size_t cut = input.find('\0');
    const std::string_view name = input.substr(0, cut);
    const std::string_view target = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    const std::string stored = extract::StoredPath(name);
    Require(!stored.empty(), "every entry has a stored path");
    Require(stored.find('\\') == std::string::npos, "backslashes read as separators");
    if (extract::IsContainedPath(stored)) {
        Require(StaysInside(stored), "a contained path stays inside the folder");
        if (extract::IsContainedLinkTarget(stored, target)) {
            Require(StaysInside(std::filesystem::path(stored).parent_path() / std::string(target)),
                    "a contained link target stays inside the folder");
        }
    }
    return 0;
}
