#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// INI files with the semantics of the classic profile-string service:
// section and key names compare without regard to case, values are trimmed of
// surrounding blanks (and of one pair of enclosing quotes), ';' starts a comment line.

// The value of `key` in `section`, or `defaultValue` when the file, the section or the
// key is missing. Like a caller's buffer of `bufferSize` bytes, the result keeps at most
// bufferSize - 1 characters.
std::string IniRead(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view defaultValue, std::size_t bufferSize = 4096);

// Sets `key` in `section` to `value`: an existing key line is replaced in place, a missing key
// is added at the end of its section, a missing section at the end of the file, a missing file
// is created with just that section. Line ends of the file are kept (CRLF for new files).
// Each write is atomic against other writes of this process and replaces the file whole.
// Returns false when the file cannot be written (nothing is changed then).
bool IniWrite(const std::string& path, std::string_view section, std::string_view key, std::string_view value);

// Removes `key` from `section`; true when it is not there afterwards (or never was).
bool IniDelete(const std::string& path, std::string_view section, std::string_view key);

// The same for a file at `relative` below `folder` (taken as given): no symbolic link is
// followed at any step below it; a read through one gives `defaultValue`, a write fails.
std::string IniReadBeneath(const std::string& folder, std::string_view relative, std::string_view section,
                           std::string_view key, std::string_view defaultValue, std::size_t bufferSize = 4096);
bool IniWriteBeneath(const std::string& folder, std::string_view relative, std::string_view section,
                     std::string_view key, std::string_view value);

}  // namespace platform
