#pragma once

namespace down {

// The engine's log: a printf-style message (at most 1023 characters) with the local-time
// prefix, written to the debug sink.
void DownLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace down
