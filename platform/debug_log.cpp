/*
 * Routes every debug line through one process-wide sink under one mutex. The sink copies each line
 * to stderr, to an optional rotating file and to an optional hook, in that order. The sink is
 * built on first use and never destroyed. DebugLog puts the local time before a formatted message,
 * DebugPrint formats without it, and both end in DebugOutput. The Set functions change the targets
 * under the same lock, so a change takes effect between lines.
 */
#include "platform/debug_log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/debug_file.h"

namespace platform {
namespace {

// This is the longest formatted message. vsnprintf cuts longer text and always leaves the
// terminating null.
constexpr std::size_t kMaxMessage = 1023;

// Everything the sink writes to; one lock keeps lines of different threads whole and in order.
struct Sink {
    std::mutex mutex;
    DebugHook hook;
    bool toStderr = false;
    RotatingFile file;
};

Sink& TheSink() {
    static Sink* sink = new Sink();  // lives to the very end: threads may log during exit
    return *sink;
}

std::string FormatMessage(const char* format, va_list args) {
    char message[kMaxMessage + 1];
    int n = std::vsnprintf(message, sizeof message, format, args);
    // A format error gives an empty message, not whatever the buffer held.
    if (n < 0) {
        message[0] = '\0';
    }
    return message;
}

}  // namespace

void DebugOutput(std::string_view text) {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    if (sink.toStderr) {
        std::string line(text);
        if (line.empty() || line.back() != '\n') line += '\n';
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    }
    sink.file.WriteLine(text);
    // The hook runs while the sink's mutex is held, and that mutex is not recursive. So the hook
    // must not log through this sink.
    if (sink.hook) {
        sink.hook(text);
    }
}

std::string FormatDebugLine(const char* format, va_list args) {
    std::string message = FormatMessage(format, args);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char prefix[64];
    // tm_mon counts from 0, hence the + 1. The fifth of March at 09:07:03 gives "03-05 09:07:03"
    // followed by two tabs.
    std::snprintf(prefix, sizeof prefix, "%02d-%02d %02d:%02d:%02d\t\t", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    return std::string(prefix) + message;
}

void DebugLogV(const char* format, va_list args) {
    DebugOutput(FormatDebugLine(format, args));
}

void DebugLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    DebugLogV(format, args);
    va_end(args);
}

void DebugPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatMessage(format, args);
    va_end(args);
    DebugOutput(text);
}

DebugHook SetDebugHook(DebugHook hook) {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    DebugHook previous = std::move(sink.hook);
    sink.hook = std::move(hook);
    return previous;
}

bool SetDebugToStderr(bool enabled) {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    bool previous = sink.toStderr;
    sink.toStderr = enabled;
    return previous;
}

bool SetDebugFile(const std::string& path, std::uint64_t rotateAt) {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    if (path.empty()) {
        sink.file.Close();
        return true;
    }
    return sink.file.Open(path, rotateAt);
}

std::string DefaultDebugFilePath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string folder;
    if (state != nullptr && *state == '/') {
        folder = state;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return "";
        folder = std::string(home) + "/.local/state";
    }
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder + "/morvane/installer.log";
}

}  // namespace platform
