#pragma once
#include <string>
#include <string_view>

namespace extract {

// The stored path of an entry: "[Content]" for a nameless one; backslashes of archives made on
// Windows read as folder separators; a folder's trailing separators dropped.
std::string StoredPath(std::string_view name);

// The bytes a name read as UTF-8 stands for on disk: 7z keeps each byte of a file name that was
// not UTF-8 as the character U+EF00 plus that byte (U+EF80..U+EFFF), and `7z x` writes that
// byte back. Every other character is kept as it is.
std::string NameBytes(std::string_view utf8);

// True when `stored` names something inside the output folder: relative and free of "..".
bool IsContainedPath(std::string_view stored);

}  // namespace extract
