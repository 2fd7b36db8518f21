/*
 * Catches fatal signals, writes a text dump (signal, faulting address, process and thread ids,
 * backtrace) to a path fixed in advance, and then re-raises the signal. InstallCrashHandler must
 * run first. It copies the path into a static buffer, runs backtrace once, sets up an alternate
 * signal stack and registers OnFatalSignal. The handler therefore needs only open, write, close
 * and the already loaded backtrace calls.
 */
#include "app/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace app {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Filled before any crash, read inside the handler: the handler itself allocates nothing.
char g_dumpPath[4096];
alignas(16) char g_signalStack[64 * 1024];  // a stack overflow still gets its dump

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

void WriteText(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Fills digits from the right with no allocation; e.g. 255 in base 16: 255 % 16 = 15 gives 'f',
// leaving 15, which gives 'f' again, leaving 0, so "ff" is written.
void WriteNumber(int fd, unsigned long value, unsigned base) {
    char digits[32];
    int i = static_cast<int>(sizeof(digits));
    digits[--i] = '\0';
    do {
        digits[--i] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0 && i > 0);
    WriteText(fd, digits + i);
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
    // O_TRUNC replaces an earlier dump and O_NOFOLLOW refuses a link at the path; if open fails,
    // no dump is written but the signal is still raised below.
    const int fd = ::open(g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        WriteText(fd, "MorvaneDownload crash dump\nsignal: ");
        WriteNumber(fd, static_cast<unsigned long>(sig), 10);
        WriteText(fd, " (");
        WriteText(fd, SignalName(sig));
        WriteText(fd, ")\naddress: 0x");
        WriteNumber(fd, reinterpret_cast<unsigned long>(info ? info->si_addr : nullptr), 16);
        WriteText(fd, "\nprocess: ");
        WriteNumber(fd, static_cast<unsigned long>(::getpid()), 10);
        WriteText(fd, "\nthread: ");
        WriteNumber(fd, static_cast<unsigned long>(::gettid()), 10);
        WriteText(fd, "\nbacktrace:\n");
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    // The handler was reset on entry: the signal now ends the process the default way.
    ::raise(sig);
}

}  // namespace

bool InstallCrashHandler(const std::string& folder) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += kDumpFileName;
    // The path must fit with its terminating zero; otherwise no handler is installed.
    if (path.size() >= sizeof(g_dumpPath)) return false;
    std::memcpy(g_dumpPath, path.c_str(), path.size() + 1);

    // The first backtrace loads the unwinder; do it now rather than inside the handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    stack_t stack{};
    stack.ss_sp = g_signalStack;
    stack.ss_size = sizeof(g_signalStack);
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    // SA_RESETHAND restores the default action on entry, which the raise at the end of
    // OnFatalSignal depends on; SA_ONSTACK runs the handler on g_signalStack.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) ::sigaction(sig, &action, nullptr);
    return true;
}

}  // namespace app
