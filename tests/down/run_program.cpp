/*
 * Forks a child that builds a null-terminated argv from args and execs it, with _exit(127) if exec
 * returns. The parent waits and decodes the status.
 */
#include "tests/down/run_program.h"

#include <sys/wait.h>
#include <unistd.h>

namespace downtest {

int RunProgram(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace downtest
