#include "down/net/connect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <unistd.h>

#include "down/stop_flag.h"
#include "tests/down/loopback.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_port.h"

namespace {

using down::net::ConnWithTime;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Raises `flag` after `delay` on a thread of its own.
std::thread RaiseLater(std::int32_t* flag, std::chrono::milliseconds delay) {
    return std::thread([flag, delay] {
        std::this_thread::sleep_for(delay);
        down::WriteFlag(flag, 1);
    });
}

TEST(ConnWithTime, TimedVariantConnectsToAListener) {
    downtest::Listener listener;
    std::int32_t stop = 0, part = 0;
    int sock = -1;
    ASSERT_EQ(ConnWithTime(&sock, 8, 3, "127.0.0.1", listener.port(), &stop, &part), 0);
    ASSERT_GE(sock, 0);
    int accepted = listener.Accept(1000);
    EXPECT_GE(accepted, 0);
    // The caller gets a blocking socket: a write goes through whole.
    EXPECT_EQ(write(sock, "ping", 4), 4);
    char buffer[4];
    EXPECT_EQ(read(accepted, buffer, 4), 4);
    close(accepted);
    close(sock);
}

TEST(ConnWithTime, TimedVariantResolvesNames) {
    downtest::Listener listener;
    std::int32_t stop = 0;
    int sock = -1;
    ASSERT_EQ(ConnWithTime(&sock, 8, 3, "localhost", listener.port(), &stop), 0);
    close(sock);
}

TEST(ConnWithTime, TimedVariantGivesUpOnASilentPortWithinItsBound) {
    downtest::SilentPort silent;
    testsupport::LogCapture log;
    std::int32_t stop = 0, part = 0;
    int sock = 99;
    auto start = Clock::now();
    EXPECT_EQ(ConnWithTime(&sock, 1, 3, "127.0.0.1", silent.port(), &stop, &part), -1);
    double took = SecondsSince(start);
    EXPECT_EQ(sock, -1);
    EXPECT_GE(took, 2.8);
    EXPECT_LT(took, 4.5);
    EXPECT_EQ(log.Count("超时：0次\n"), 1);
    EXPECT_EQ(log.Count("超时：1次\n"), 1);
    EXPECT_EQ(log.Count("超时：2次\n"), 1);
    EXPECT_EQ(log.Count("超时退出!\n"), 1);
}

TEST(ConnWithTime, TimedVariantFailsAtOnceOnARefusedPort) {
    const int port = testsupport::FreeLoopbackPort();
    std::int32_t stop = 0;
    int sock = -1;
    auto start = Clock::now();
    EXPECT_EQ(ConnWithTime(&sock, 8, 3, "127.0.0.1", port, &stop), -1);
    EXPECT_LT(SecondsSince(start), 1.0);
}

TEST(ConnWithTime, TimedVariantLeavesWhenEitherFlagIsRaised) {
    downtest::SilentPort silent;
    for (int which = 0; which < 2; ++which) {
        std::int32_t stop = 0, part = 0;
        std::thread raiser = RaiseLater(which == 0 ? &stop : &part, std::chrono::milliseconds(300));
        int sock = -1;
        auto start = Clock::now();
        EXPECT_EQ(ConnWithTime(&sock, 8, 3, "127.0.0.1", silent.port(), &stop, &part), -1);
        EXPECT_LT(SecondsSince(start), 1.0) << "flag " << which;
        raiser.join();
    }
}

TEST(ConnWithTime, TimedVariantRefusesMissingInputs) {
    downtest::Listener listener;
    std::int32_t stop = 0;
    int sock = 99;
    EXPECT_EQ(ConnWithTime(&sock, 8, 3, "", listener.port(), &stop), -1);
    EXPECT_EQ(ConnWithTime(&sock, 8, 3, "127.0.0.1", listener.port(), nullptr), -1);
    EXPECT_EQ(ConnWithTime(&sock, 8, 3, "127.0.0.1", listener.port(), &stop, nullptr), -1);
    EXPECT_EQ(sock, -1);
    // Raised before the first attempt: no connection is made.
    stop = 1;
    EXPECT_EQ(ConnWithTime(&sock, 8, 3, "127.0.0.1", listener.port(), &stop), -1);
    EXPECT_EQ(listener.Accept(200), -1);
}

TEST(ConnWithTime, GuardedVariantConnects) {
    downtest::Listener listener;
    std::int32_t stop = 0;
    for (const char* host : {"127.0.0.1", "localhost"}) {
        int sock = -1;
        ASSERT_EQ(ConnWithTime(&sock, host, listener.port(), &stop), 0) << host;
        EXPECT_GE(listener.Accept(1000), 0);
        close(sock);
    }
}

TEST(ConnWithTime, GuardedVariantEndsWithinASecondOfAStop) {
    downtest::SilentPort silent;
    std::int32_t stop = 0;
    std::thread raiser = RaiseLater(&stop, std::chrono::milliseconds(1500));
    int sock = -1;
    auto start = Clock::now();
    EXPECT_EQ(ConnWithTime(&sock, "127.0.0.1", silent.port(), &stop), -1);
    double took = SecondsSince(start);
    raiser.join();
    EXPECT_GE(took, 1.4);
    EXPECT_LT(took, 2.5);
}

TEST(ConnWithTime, GuardedVariantFailsOnAnUnknownOrOverlongName) {
    std::int32_t stop = 0;
    int sock = -1;
    auto start = Clock::now();
    EXPECT_EQ(ConnWithTime(&sock, "no-such-host.invalid", 80, &stop), -1);
    EXPECT_EQ(ConnWithTime(&sock, std::string(131, 'a'), 80, &stop), -1);
    // The lookup never takes longer than its guard.
    EXPECT_LT(SecondsSince(start), 6.0);
}

}  // namespace
