#pragma once
#include <string>

namespace app {

constexpr const char* kDumpFileName = "MorvaneDownload.dmp";

// From now on a fatal signal (segmentation fault, bus error, illegal instruction, arithmetic
// error, abort) writes kDumpFileName into `folder` — the signal, the faulting address, the
// thread and a backtrace — and then ends the process by that signal. An earlier dump is
// replaced; when the file cannot be written the process still ends. False when `folder` is too long.
bool InstallCrashHandler(const std::string& folder);

}  // namespace app
