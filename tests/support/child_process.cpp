/*
 * Starts programs with fork and execv, waits for them with polling, and stops them with a signal
 * followed by SIGKILL. Both RunShell and the callers of StartChild go through WaitChild and
 * StopChild, so every started child is reaped. ShellQuoted builds arguments for the /bin/sh
 * command that RunShell runs.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace testsupport {

pid_t StartChild(const std::vector<std::string>& args, int inputFd, int outputFd) {
    if (args.empty()) throw std::runtime_error("StartChild: no program");
    // argv is built before fork so that the child needs no allocation afterwards.
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed for " + args[0]);
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int input = inputFd >= 0 ? inputFd : open("/dev/null", O_RDONLY);
        const int output = outputFd >= 0 ? outputFd : open("/dev/null", O_WRONLY);
        if (input < 0 || output < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0) {
            // 126 means the redirection failed and 127 means execv returned, so neither can be
            // confused with the program's own exit status.
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

std::optional<int> WaitChild(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG turns the wait into a poll, which is repeated every 10 ms until the deadline.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // An interrupted wait is retried. Any other failure, such as a pid that is not our child,
        // gives -1.
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void StopChild(pid_t pid, std::chrono::milliseconds grace, int signalNumber) {
    if (pid <= 0) return;
    kill(pid, signalNumber);
    if (WaitChild(pid, grace)) return;
    kill(pid, SIGKILL);
    int status = 0;
    // A blocking wait after SIGKILL reaps the child even when the grace period ran out.
    waitpid(pid, &status, 0);
}

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    // Each quote closes the quoted run, adds an escaped quote, and reopens the run. For example,
    // it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

int RunShell(const std::string& command, std::chrono::milliseconds limit) {
    pid_t pid = StartChild({"/bin/sh", "-c", command});
    std::optional<int> status = WaitChild(pid, limit);
    // On timeout the child is stopped and reaped, and the missing status turns into -2.
    if (!status) StopChild(pid, std::chrono::seconds(5));
    return status.value_or(-2);
}

}  // namespace testsupport
