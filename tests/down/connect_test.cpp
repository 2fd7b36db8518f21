/*
 * Exercises the connection helpers against loopback sockets: ConnWithTime in a timed form (two
 * numbers before the host, a stop flag and an optional second flag) and in a guarded form (host,
 * port and stop flag only), as well as ConnectAny over an ordered address list and LookUpHost. A
 * Listener answers, a SilentPort never completes a handshake and a free port refuses, so the tests
 * can produce each result on purpose: connected, failed, refused, stopped or name not found.
 * RaiseLater raises a flag from another thread to measure how quickly a call gives up. Lookups
 * that could leave the machine run inside RunWithoutNetwork.
 */
#include "down/net/connect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <vector>
#include <thread>
#include <unistd.h>
#include <cstdlib>
#include <fstream>

#include "down/stop_flag.h"
#include "tests/down/loopback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_port.h"
#include "tests/support/no_network.h"

namespace {

using down::net::ConnectResult;
using down::net::ConnWithTime;
using platform::UniqueFd;
constexpr ConnectResult kConnected = ConnectResult::kConnected;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    // This measures elapsed time on the monotonic clock in fractional seconds, so wall-clock
    // changes cannot skew the time bounds.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Raises `flag` after `delay` on a thread of its own.
std::thread RaiseLater(std::int32_t* flag, std::chrono::milliseconds delay) {
    // The lambda captures by value because the thread outlives this function; the flag it points
    // to must stay alive until the caller joins the thread.
    return std::thread([flag, delay] {
        std::this_thread::sleep_for(delay);
        // The write goes through down::WriteFlag because the connecting call reads the same flag
        // from another thread.
        down::WriteFlag(flag, 1);
    });
}

TEST(ConnWithTime, TimedVariantConnectsToAListener) {
    downtest::Listener listener;
    std::int32_t stop = 0, part = 0;
    UniqueFd sock;
    ASSERT_EQ(ConnWithTime(&sock, 8, 3, "127.0.0.1", listener.port(), &stop, &part), kConnected);
    ASSERT_TRUE(sock.Valid());
    // Accept waits up to 1000 ms for the pending connection and returns -1 if none arrives.
    int accepted = listener.Accept(1000);
    EXPECT_GE(accepted, 0);
    // The caller gets a blocking socket: a write goes through whole.
    EXPECT_EQ(write(sock.Get(), "ping", 4), 4);
    char buffer[4];
    EXPECT_EQ(read(accepted, buffer, 4), 4);
    close(accepted);
}

TEST(ConnWithTime, TimedVariantResolvesNames) {
    downtest::Listener listener;
    std::int32_t stop = 0;
    UniqueFd sock;
    ASSERT_EQ(ConnWithTime(&sock, 8, 3, "localhost", listener.port(), &stop), kConnected);
}

TEST(ConnWithTime, TimedVariantGivesUpOnASilentPortWithinItsBound) {
    downtest::SilentPort silent;
    testsupport::LogCapture log;
    std::int32_t stop = 0, part = 0;
    // dup(0) gives the socket a valid descriptor beforehand, so the later check shows that a
    // failure clears it.
    UniqueFd sock(dup(0));
    auto start = Clock::now();
    EXPECT_EQ(ConnWithTime(&sock, 1, 3, "127.0.0.1", silent.port(), &stop, &part), ConnectResult::kFailed);
    double took = SecondsSince(start);
    EXPECT_FALSE(sock.Valid());
    // With 1 and 3 the call makes three attempts of about one second each against a port that
    // never answers, hence the 2.8 to 4.5 s window.
    EXPECT_GE(took, 2.8);
    EXPECT_LT(took, 4.5);
    // Each of the three attempts logs its own numbered timeout line, from 0 to 2, and the give-up
    // line follows once.
    EXPECT_EQ(log.Count("超时：0次\n"), 1);
    EXPECT_EQ(log.Count("超时：1次\n"), 1);
    EXPECT_EQ(log.Count("超时：2次\n"), 1);
    EXPECT_EQ(log.Count("超时退出!\n"), 1);
}

TEST(ConnWithTime, TimedVariantFailsAtOnceOnARefusedPort) {
    // Nothing listens on this free port, so the kernel refuses the connection at once instead of
    // letting it time out.
    const int port = testsupport::FreeLoopbackPort();
    std::int32_t stop = 0;
    UniqueFd sock;
    auto start = Clock::now();
    EXPECT_EQ(ConnWithTime(&sock, 8, 3, "127.0.0.1", port, &stop), ConnectResult::kRefused);
    EXPECT_LT(SecondsSince(start), 1.0);
    // Every address of a name refusing (IPv6 and IPv4 of localhost) is a refusal too.
    EXPECT_EQ(ConnWithTime(&sock, 8, 3, "localhost", port, &stop), ConnectResult::kRefused);
    // The guarded form must report the same refusal.
    EXPECT_EQ(ConnWithTime(&sock, "127.0.0.1", port, &stop), ConnectResult::kRefused);
    EXPECT_FALSE(sock.Valid());
}

TEST(ConnWithTime, TimedVariantLeavesWhenEitherFlagIsRaised) {
    downtest::SilentPort silent;
    for (int which = 0; which < 2; ++which) {
        std::int32_t stop = 0, part = 0;
        // On the first pass the stop flag is raised, on the second the other flag; either must end
        // the call within a second of the 300 ms raise, far sooner than the 8 and 3 bound would.
        std::thread raiser = RaiseLater(which == 0 ? &stop : &part, std::chrono::milliseconds(300));
        UniqueFd sock;
        auto start = Clock::now();
        EXPECT_EQ(ConnWithTime(&sock, 8, 3, "127.0.0.1", silent.port(), &stop, &part), ConnectResult::kStopped);
        EXPECT_LT(SecondsSince(start), 1.0) << "flag " << which;
        // The join must happen inside the loop body, because the thread writes to stop or part,
        // which end with this iteration.
        raiser.join();
    }
}

TEST(ConnWithTime, TimedVariantRefusesMissingInputs) {
    downtest::Listener listener;
    std::int32_t stop = 0;
    UniqueFd sock(dup(0));
    // An empty host, a missing stop flag or a missing second flag each give kFailed, and the
    // descriptor set up beforehand ends up cleared.
    EXPECT_EQ(ConnWithTime(&sock, 8, 3, "", listener.port(), &stop), ConnectResult::kFailed);
    EXPECT_EQ(ConnWithTime(&sock, 8, 3, "127.0.0.1", listener.port(), nullptr), ConnectResult::kFailed);
    EXPECT_EQ(ConnWithTime(&sock, 8, 3, "127.0.0.1", listener.port(), &stop, nullptr), ConnectResult::kFailed);
    EXPECT_FALSE(sock.Valid());
    // Raised before the first attempt: no connection is made.
    stop = 1;
    EXPECT_EQ(ConnWithTime(&sock, 8, 3, "127.0.0.1", listener.port(), &stop), ConnectResult::kStopped);
    // With the flag already up, no connection reaches the listener within 200 ms.
    EXPECT_EQ(listener.Accept(200), -1);
}

TEST(ConnWithTime, GuardedVariantConnects) {
    downtest::Listener listener;
    std::int32_t stop = 0;
    for (const char* host : {"127.0.0.1", "localhost"}) {
        UniqueFd sock;
        ASSERT_EQ(ConnWithTime(&sock, host, listener.port(), &stop), kConnected) << host;
        EXPECT_GE(listener.Accept(1000), 0);
    }
}

TEST(ConnWithTime, GuardedVariantEndsWithinASecondOfAStop) {
    downtest::SilentPort silent;
    std::int32_t stop = 0;
    // The guarded form has no time bound of its own, so against a silent port only the flag raised
    // at 1500 ms ends it, which must happen before 2.5 s.
    std::thread raiser = RaiseLater(&stop, std::chrono::milliseconds(1500));
    UniqueFd sock;
    auto start = Clock::now();
    EXPECT_EQ(ConnWithTime(&sock, "127.0.0.1", silent.port(), &stop), ConnectResult::kStopped);
    double took = SecondsSince(start);
    raiser.join();
    EXPECT_GE(took, 1.4);
    EXPECT_LT(took, 2.5);
}

TEST(ConnWithTime, GuardedVariantFailsOnAnUnknownOrOverlongName) {
    // The lookup runs where no resolver can be reached, so nothing leaves the machine.
    std::string why;
    // RunWithoutNetwork returns the lambda's result, or no value with the reason in why when such
    // a run cannot be set up.
    const std::optional<int> unknown = testsupport::RunWithoutNetwork(
        [] {
            std::int32_t stop = 0;
            UniqueFd sock;
            const auto start = Clock::now();
            const ConnectResult guarded = ConnWithTime(&sock, "no-such-host.invalid", 80, &stop);
            const ConnectResult timed = ConnWithTime(&sock, 2, 1, "no-such-host.invalid", 80, &stop);
            // The lookup never takes longer than its guard.
            if (SecondsSince(start) >= 6.0) return 3;
            // The lambda returns 0 only if both forms report kNameNotFound; 1 means a wrong result
            // and 3 a lookup that was too slow.
            return guarded == ConnectResult::kNameNotFound && timed == ConnectResult::kNameNotFound ? 0 : 1;
        },
        std::chrono::seconds(20), &why);
    if (unknown) {
        EXPECT_EQ(*unknown, 0) << "both variants tell a name that does not resolve";
    }
    std::int32_t stop = 0;
    UniqueFd sock;
    // A 131-character host must give kFailed. This check runs outside the sandbox, so the skip is
    // left until after it.
    EXPECT_EQ(ConnWithTime(&sock, std::string(131, 'a'), 80, &stop), ConnectResult::kFailed);
    if (!unknown) GTEST_SKIP() << why;
}

int PeerFamily(const UniqueFd& sock) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // getpeername fills in the remote address, and its family shows which address the socket
    // reached; -1 means the socket is not connected.
    return getpeername(sock.Get(), reinterpret_cast<sockaddr*>(&peer), &length) == 0 ? peer.ss_family : -1;
}

TEST(ConnWithTime, BothVariantsReachIPv6Literals) {
    downtest::Listener listener(16, AF_INET6);
    std::int32_t stop = 0;
    // Each form must accept the IPv6 loopback literal both bare and in brackets.
    for (const char* host : {"::1", "[::1]"}) {
        UniqueFd sock;
        ASSERT_EQ(ConnWithTime(&sock, 8, 3, host, listener.port(), &stop), kConnected) << host;
        EXPECT_EQ(PeerFamily(sock), AF_INET6);
        EXPECT_GE(listener.Accept(1000), 0);
        ASSERT_EQ(ConnWithTime(&sock, host, listener.port(), &stop), kConnected) << host;
        EXPECT_GE(listener.Accept(1000), 0);
    }
}

down::net::SocketAddress Loopback(int family, int port) {
    std::vector<down::net::SocketAddress> found;
    const char* host = family == AF_INET6 ? "::1" : "127.0.0.1";
    // The literal is resolved with a 1000 ms bound and no flags; if nothing comes back, at(0)
    // throws after the EXPECT has already recorded the failure.
    EXPECT_EQ(down::net::LookUpHost(host, port, 1000, nullptr, nullptr, &found), down::net::LookupResult::kFound);
    return found.at(0);
}

// What a name with an IPv6 and an IPv4 address resolves to: every address is tried in order,
// whichever family listens.
TEST(ConnWithTime, EveryAddressIsTriedInOrder) {
    for (int family : {AF_INET, AF_INET6}) {
        downtest::Listener listener(16, family);
        std::int32_t stop = 0, part = 0;
        UniqueFd sock;
        // IPv6 comes first, then IPv4, on the same port number, but only one family listens;
        // reaching that family shows the other address was tried and passed over.
        const auto addresses = {Loopback(AF_INET6, listener.port()), Loopback(AF_INET, listener.port())};
        ASSERT_EQ(down::net::ConnectAny(&sock, addresses, 8, 3, &stop, &part), kConnected) << family;
        EXPECT_EQ(PeerFamily(sock), family);
    }
    // Both listen: the first one is taken.
    downtest::Listener v6(16, AF_INET6);
    // v4 binds the port number that v6 was given, so both families listen on one number.
    downtest::Listener v4(16, AF_INET, v6.port());
    std::int32_t stop = 0, part = 0;
    UniqueFd sock;
    // This time IPv4 is listed first and wins, even though IPv6 would also answer.
    ASSERT_EQ(
        down::net::ConnectAny(&sock, {Loopback(AF_INET, v6.port()), Loopback(AF_INET6, v6.port())}, 8, 3, &stop, &part),
        kConnected);
    EXPECT_EQ(PeerFamily(sock), AF_INET);
    EXPECT_GE(v4.Accept(1000), 0);
}

// An address that never answers gets only its share of the attempt's wait, so the next one is
// still reached within the attempt's bound.
TEST(ConnWithTime, ASilentAddressDoesNotHideTheNextOne) {
    downtest::SilentPort silent(AF_INET6);
    std::unique_ptr<downtest::Listener> v4;
    try {
        v4 = std::make_unique<downtest::Listener>(16, AF_INET, silent.port());
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "the silent port's number is taken on 127.0.0.1";
    }
    std::int32_t stop = 0, part = 0;
    UniqueFd sock;
    const auto start = Clock::now();
    // With 2 and 1 there is a single attempt of about 2 s; the silent IPv6 address gets half of
    // it, about 1 s, before IPv4 is tried, hence 0.9 to 1.6 s in all.
    ASSERT_EQ(down::net::ConnectAny(&sock, {Loopback(AF_INET6, silent.port()), Loopback(AF_INET, silent.port())}, 2, 1,
                                    &stop, &part),
              kConnected);
    EXPECT_EQ(PeerFamily(sock), AF_INET);
    const double took = SecondsSince(start);
    EXPECT_GE(took, 0.9) << "the silent address had its half";
    EXPECT_LT(took, 1.6);
}

TEST(ConnWithTime, ALookupStopsWithItsFlag) {
    std::vector<down::net::SocketAddress> found;
    // The flag is already up, so the lookup returns kStopped with found left empty, and the name
    // never needs to resolve.
    std::int32_t stop = 1;
    EXPECT_EQ(down::net::LookUpHost("name.morvane.test", 80, 5000, &stop, nullptr, &found),
              down::net::LookupResult::kStopped);
    EXPECT_TRUE(found.empty());
}

}  // namespace
