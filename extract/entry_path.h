#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace extract {

// The stored path of an entry: "[Content]" for a nameless one; backslashes of archives made on
// Windows read as folder separators; a folder's trailing separators dropped.
std::string StoredPath(std::string_view name);

// True when `stored` names something inside the output folder: relative and free of "..".
bool IsContainedPath(std::string_view stored);

// True when a symbolic link stored at `stored` with text `target` points inside the output folder.
bool IsContainedLinkTarget(std::string_view stored, std::string_view target);

// True when `path`, with every symbolic link of its existing part followed, stays under `root`
// (which must already be canonical).
bool ResolvesInside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace extract
