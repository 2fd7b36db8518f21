/*
 * Checks the result codes of HttpSendOnce in four situations: nothing listening on the port, a URL
 * that cannot be split, a raised stop flag, and a server that never answers. It also checks
 * SendAll on Unix socket pairs. A closed peer must give false, not SIGPIPE. A 4 MiB payload must
 * arrive whole while another thread reads it. Each timing bound is measured with steady_clock
 * around the call, so the limits cover the whole call.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "down/net/http_client.h"
#include "down/net/send_all.h"
#include "tests/support/loopback_port.h"
#include "tests/support/scripted_server.h"

using testsupport::HttpReply;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
namespace net = down::net;
using Clock = std::chrono::steady_clock;

// FreeLoopbackPort gives a port with nothing listening on it. Both the POST form (false) and the
// GET form (true) must report kUnreachable, and both together must take under 3 seconds.
TEST(SendOnce, TellsWhenNothingListens) {
    auto start = Clock::now();
    std::string url = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/mobile/event";
    EXPECT_EQ(net::HttpSendOnce(url, "", nullptr, false, "{}\n"), net::SendResult::kUnreachable);
    EXPECT_EQ(net::HttpSendOnce(url, "", nullptr, true, ""), net::SendResult::kUnreachable);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST(SendOnce, SendsNothingForAnUnsplittableUrlOrARaisedStopFlag) {
    ScriptedServer server({{HttpReply("200 OK", "")}});
    // A URL with no path cannot be split, so nothing is sent. A nonzero stop flag returns kStopped
    // before any connection is made, which is why the server counts 0 accepted.
    EXPECT_EQ(net::HttpSendOnce("http://127.0.0.1", "", nullptr, false, "{}\n"), net::SendResult::kNotSent);
    std::int32_t stop = 1;
    EXPECT_EQ(net::HttpSendOnce(server.Url("/mobile/event"), "", &stop, false, "{}\n"), net::SendResult::kStopped);
    EXPECT_EQ(server.Accepted(), 0);
}

// A held reply never answers, yet the call still reports kSent. It returns after 4 to 8 seconds,
// and the request did reach the server.
TEST(SendOnce, AServerThatNeverAnswersDoesNotHoldItLong) {
    ScriptedReply hold;
    hold.hold = true;
    ScriptedServer server({hold});
    auto start = Clock::now();
    EXPECT_EQ(net::HttpSendOnce(server.Url("/mobile/event"), "", nullptr, false, "{}\n"), net::SendResult::kSent);
    auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(4));
    EXPECT_LT(took, std::chrono::seconds(8));
    ASSERT_EQ(server.Requests(1).size(), 1u);
}

TEST(SendOnce, AClosedPeerIsAnErrorNotASignal) {
    // The default action of SIGPIPE ends the process; the send must not raise it.
    struct sigaction dflt {
    }, old{};
    // SIGPIPE is set back to its default action, so a send that raised it would end the test
    // process. The old handler is saved and restored after the check.
    dflt.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dflt, &old);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    // The other end of the pair is already closed, so the write must fail and return false.
    EXPECT_FALSE(net::SendAll(pair[0], "GET / HTTP/1.1\r\n\r\n"));
    ::close(pair[0]);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(SendOnce, SendAllSendsMoreThanOneSocketBufferHolds) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // 4 << 20 is 4194304 bytes, more than one socket buffer holds. SendAll must therefore keep
    // writing after partial writes while the reader thread drains the other end.
    const std::string big(4 << 20, 'q');
    std::string got;
    std::thread reader([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(pair[1], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    });
    EXPECT_TRUE(net::SendAll(pair[0], big));
    ::close(pair[0]);
    // Closing pair[0] makes read in the reader return 0, which ends its loop, so the join can
    // finish.
    reader.join();
    ::close(pair[1]);
    EXPECT_EQ(got, big);
}
