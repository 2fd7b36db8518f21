/*
 * Runs a callback in a forked child that first moves into new user and network namespaces. The
 * parent then waits with the shared child helpers, so a hung child is killed and reaped.
 */
#include "tests/support/no_network.h"

#include <sched.h>
#include <unistd.h>

#include "tests/support/child_process.h"

namespace testsupport {
namespace {

// The exit code reserved for a failed unshare, which is why the callback's own results must stay
// below it.
constexpr int kNoNamespace = 125;

}  // namespace

std::optional<int> RunWithoutNetwork(const std::function<int()>& body, std::chrono::milliseconds limit,
                                     std::string* why) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        *why = "fork failed";
        return std::nullopt;
    }
    if (pid == 0) {
        // A user namespace first lets an unprivileged test make the network one.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(kNoNamespace);
        ::_exit(body());
    }
    const std::optional<int> status = WaitChild(pid, limit);
    if (!status) {
        StopChild(pid, std::chrono::seconds(5), SIGKILL);
        return -2;
    }
    if (*status == kNoNamespace) {
        *why = "no user and network namespace can be made here";
        return std::nullopt;
    }
    return status;
}

}  // namespace testsupport
