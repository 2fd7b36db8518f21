// Servers that never answer: a stopped task must not wait for them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "down/down_api.h"
#include "down/https_query.h"
#include "tests/down/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Runs a download of `url` and stops it by id after a second; the call must end soon after.
void ExpectStopEndsTheWait(const std::string& url, int id) {
    testsupport::TempDir target;
    const std::string urls = url + "\r\n", dir = target.str();
    auto running =
        std::async(std::launch::async, [&] { return NN_Down_nn(urls.c_str(), dir.c_str(), nullptr, id, 500); });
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

TEST(SilentServer, AHostThatNeverStartsTlsCostsOneBoundedAttempt) {
    // Accepted by the kernel, never answered: each request gives up after its 8 s connect bound.
    downtest::Listener mute, muteToo;
    testsupport::TempDir target;
    const std::string urls = "https://127.0.0.1:" + std::to_string(mute.port()) + "/list.dat\r\n";
    const auto start = std::chrono::steady_clock::now();
    auto query = std::async(std::launch::async, [&] {
        const double size =
            down::HttpsRemoteSize("https://127.0.0.1:" + std::to_string(muteToo.port()) + "/a.vpk", nullptr, false);
        return std::make_pair(size, std::chrono::steady_clock::now() - start);
    });
    EXPECT_EQ(NN_Down_nn(urls.c_str(), target.str().c_str(), nullptr, 73, 500), 0);
    const auto call = std::chrono::steady_clock::now() - start;
    const auto [size, one] = query.get();
    EXPECT_EQ(size, -1);
    EXPECT_GE(one, 7s);
    EXPECT_LT(one, 11s) << "one size query: one connect bound";
    // The list's size is asked before the transfer and once more by it: two bounds in all.
    EXPECT_LT(call, 20s);
    EXPECT_FALSE(std::filesystem::exists(target / "list.dat"));
}

}  // namespace
