// Servers that never answer: a stopped task must not wait for them.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "down/down_api.h"
#include "tests/down/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Runs a download of `url` and stops it by id after a second; the call must end soon after.
void ExpectStopEndsTheWait(const std::string& url, int id) {
    testsupport::TempDir target;
    const std::string urls = url + "\r\n", dir = target.str();
    auto running = std::async(std::launch::async, [&] { return NN_Down_nn(urls.c_str(), dir.c_str(), nullptr, id, 500); });
    ASSERT_EQ(running.wait_for(1s), std::future_status::timeout);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(NN_Stop(id), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ASSERT_EQ(running.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(running.get(), -199);
}

TEST(SilentServer, AStopEndsAConnectionThatGetsNoAnswer) {
    downtest::SilentPort silent;
    ExpectStopEndsTheWait("https://127.0.0.1:" + std::to_string(silent.port()) + "/a.vpk", 71);
}

TEST(SilentServer, AStopEndsATlsHandshakeThatGetsNoAnswer) {
    // The kernel accepts the connection; nobody ever reads the greeting.
    downtest::Listener mute;
    ExpectStopEndsTheWait("https://127.0.0.1:" + std::to_string(mute.port()) + "/a.vpk", 72);
}

}  // namespace
