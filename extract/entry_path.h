#pragma once
#include <string>
#include <string_view>

namespace extract {

// The stored path of an entry: "[Content]" for a nameless one; backslashes of archives made on
// Windows read as folder separators; a folder's trailing separators dropped.
std::string StoredPath(std::string_view name);

// True when `stored` names something inside the output folder: relative and free of "..".
bool IsContainedPath(std::string_view stored);

}  // namespace extract
