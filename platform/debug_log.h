#pragma once
#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The one debug sink of the program (the debugger output of the original design):
// every line goes to stderr, and to a hook when one is installed (tests capture it).
void DebugOutput(std::string_view text);

// printf-style message, cut to 1023 characters, prefixed by the local time
// "%02d-%02d %02d:%02d:%02d\t\t" (month, day, hour, minute, second), then DebugOutput.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugLogV(const char* format, va_list args);

// The line DebugLogV would write, without writing it.
std::string FormatDebugLine(const char* format, va_list args);

// Installs a hook that sees every line (an empty function removes it); returns the previous one.
using DebugHook = std::function<void(std::string_view)>;
DebugHook SetDebugHook(DebugHook hook);

// Turns the stderr copy off or on (tests that capture lines keep their output quiet).
void SetDebugToStderr(bool enabled);

}  // namespace platform
