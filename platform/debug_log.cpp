#include "platform/debug_log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::size_t kMaxMessage = 1023;

std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

DebugHook& Hook() {
    static DebugHook hook;
    return hook;
}

std::atomic<bool> g_toStderr{true};

}  // namespace

void DebugOutput(std::string_view text) {
    if (g_toStderr.load(std::memory_order_relaxed)) {
        // One write per line so lines of different threads do not interleave.
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (text.empty() || text.back() != '\n') {
            [[maybe_unused]] ssize_t m = ::write(STDERR_FILENO, "\n", 1);
        }
    }
    std::lock_guard<std::mutex> lock(HookMutex());
    if (Hook()) {
        Hook()(text);
    }
}

std::string FormatDebugLine(const char* format, va_list args) {
    char message[kMaxMessage + 1];
    int n = std::vsnprintf(message, sizeof message, format, args);
    if (n < 0) {
        message[0] = '\0';
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%02d-%02d %02d:%02d:%02d\t\t", local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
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

DebugHook SetDebugHook(DebugHook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    DebugHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

void SetDebugToStderr(bool enabled) {
    g_toStderr.store(enabled, std::memory_order_relaxed);
}

}  // namespace platform
