#pragma once
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The one debug sink of the program (the debugger output of the original design). It writes
// nowhere until its owner asks: the programs open a log file (and copy to stderr when asked
// to), a library's C caller installs a callback or a file, tests install a hook.
void DebugOutput(std::string_view text);

// printf-style message, cut to 1023 characters, prefixed by the local time
// "%02d-%02d %02d:%02d:%02d\t\t" (month, day, hour, minute, second), then DebugOutput.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugLogV(const char* format, va_list args);

// printf-style text given to DebugOutput as it is, without the time prefix: the diagnostics
// that the engine and the extraction write in their own words (cut to 1023 characters).
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The line DebugLogV would write, without writing it.
std::string FormatDebugLine(const char* format, va_list args);

// Installs a hook that sees every line (an empty function removes it); returns the previous one.
using DebugHook = std::function<void(std::string_view)>;
DebugHook SetDebugHook(DebugHook hook);

// Turns the stderr copy on or off (off at start); returns the previous setting.
bool SetDebugToStderr(bool enabled);

// Appends every line to the file at `path` (its folder is created, private to the user); when
// the file would grow past `rotateAt` bytes it is renamed to "<path>.1" (replacing an older
// one) and a new file is started. An empty path closes the file. False when it cannot be opened.
constexpr std::uint64_t kDebugFileRotateAt = 4u << 20;
bool SetDebugFile(const std::string& path, std::uint64_t rotateAt = kDebugFileRotateAt);

// "$XDG_STATE_HOME/morvane/installer.log" ($XDG_STATE_HOME when absolute, else
// $HOME/.local/state); empty when neither is known.
std::string DefaultDebugFilePath();

}  // namespace platform
