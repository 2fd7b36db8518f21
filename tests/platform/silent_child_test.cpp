// Helper programs started with their output thrown away, and waited for within a bound.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/silent_child.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Output to stdout and stderr is thrown away and exit status 3 comes back. A bare name such as sh
// is looked up on the path.
TEST(SilentChild, GivesTheExitStatusOfAProgramFoundOnThePath) {
    EXPECT_EQ(
        platform::WaitOrKill(platform::StartSilenced({"sh", "-c", "echo noise; echo more >&2; exit 3"}), seconds(10)),
        3);
    EXPECT_EQ(platform::WaitOrKill(platform::StartSilenced({"/bin/true"}), seconds(10)), 0);
}

TEST(SilentChild, AProgramThatIsNotThereDoesNotStart) {
    // A missing program or an empty argument list gives -1 instead of a process id, and waiting on
    // -1 gives no status.
    EXPECT_EQ(platform::StartSilenced({"/nonexistent/program"}), -1);
    EXPECT_EQ(platform::StartSilenced({}), -1);
    EXPECT_EQ(platform::WaitOrKill(-1, seconds(1)), std::nullopt);
}

TEST(SilentChild, AProgramThatHangsIsKilledAtTheBound) {
    const auto start = std::chrono::steady_clock::now();
    // sleep 30 is killed once 300 ms pass, so there is no status. The 10 s check bounds how long
    // the kill itself takes.
    EXPECT_EQ(platform::WaitOrKill(platform::StartSilenced({"sleep", "30"}), milliseconds(300)), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
}

TEST(SilentChild, AProgramEndedByASignalGivesMinusOne) {
    // The shell kills itself with SIGKILL, and a death by signal comes back as -1, not as an empty
    // result.
    EXPECT_EQ(platform::WaitOrKill(platform::StartSilenced({"sh", "-c", "kill -9 $$"}), seconds(10)), -1);
}

}  // namespace
