/*
 * Runs HttpRemoteSize against scripted loopback servers and checks three things: the length it
 * returns, the log lines LogCapture collects, and how many connections each server accepted. A
 * table covers the forms a reply can take. Further tests cover 301 redirects, heads cut off before
 * their blank line, an empty answer, a URL that cannot be split, a closed port and the stop flag.
 * In the cases shown, a failed answer leads to five connections in all, each failed pass logs its
 * own line, and "no http 6" closes the log. The last test checks down::RemoteSize, which sums the
 * sizes of URLs separated by CRLF.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "down/net/http_client.h"
#include "down/remote_size.h"
#include "tests/http_client/fetch_kit.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_port.h"
#include "tests/support/scripted_server.h"

using httptest::Times;
using testsupport::HttpReply;
using testsupport::LogCapture;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
namespace net = down::net;

namespace {

// A 301 reply with an empty body, whose extra header text is the Location line.
std::string Redirect(const std::string& location) {
    return HttpReply("301 Moved Permanently", "", true, "Location: " + location + "\r\n");
}

}  // namespace

TEST(SizeQuery, AnswerTable) {
    // One reply form. length is the expected result (-1 for none), log is the exact captured
    // lines, and connections is how many connections the query should make.
    struct Case {
        const char* name;
        std::string reply;
        std::int64_t length;
        std::vector<std::string> log;
        int connections;
    } cases[] = {
        {"length", HttpReply("200 OK", std::string(1234, 'x')), 1234, {}, 1},
        {"any 2xx", HttpReply("206 Partial Content", "abc"), 3, {}, 1},
        {"lower-case header name", "HTTP/1.1 200 OK\r\ncontent-length: 77\r\n\r\n", 77, {}, 1},
        {"blanks around the value", "HTTP/1.1 200 OK\r\nContent-Length:   42  \r\n\r\n", 42, {}, 1},
        {"5 GiB", "HTTP/1.1 200 OK\r\nContent-Length: 5368709120\r\n\r\n", 5368709120LL, {}, 1},
        {"no length", HttpReply("200 OK", "body", false), -1, Times("no http 4\n", 5, "no http 6\n"), 5},
        {"length too long for its buffer", "HTTP/1.1 200 OK\r\nContent-Length: " + std::string(64, '1') + "\r\n\r\n",
         -1, Times("no http 4\n", 5, "no http 6\n"), 5},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", -1,
         Times("no http 4\n", 5, "no http 6\n"), 5},
        {"one length twice", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\ncontent-length:20\r\n\r\n", 20, {}, 1},
        {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\nContent-Length: 30\r\n\r\n", -1,
         Times("no http 4\n", 5, "no http 6\n"), 5},
        {"gzip-encoded", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 20\r\n\r\n", -1,
         Times("no http 4\n", 5, "no http 6\n"), 5},
        {"identity encoding", "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Length: 20\r\n\r\n", 20, {}, 1},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", -1, Times("no http 1\n", 5, "no http 6\n"), 5},
        {"404 is no answer", HttpReply("404 Not Found", "nope"), -1, {"no http 6\n"}, 5},
        {"302 is no redirect",
         HttpReply("302 Found", "", true, "Location: http://127.0.0.1:1/x\r\n"),
         -1,
         {"no http 6\n"},
         5},
    };
    // Each case gets a fresh server and log capture, so the counts and lines never mix between
    // cases.
    for (const Case& c : cases) {
        LogCapture log;
        ScriptedServer server({{c.reply}});
        EXPECT_EQ(net::HttpRemoteSize(server.Url("/file.bin"), nullptr), c.length) << c.name;
        EXPECT_EQ(log.Lines(), c.log) << c.name;
        // One request per connection: a query that retries sends its GET again on each new
        // connection.
        EXPECT_EQ(server.Requests(static_cast<std::size_t>(c.connections)).size(),
                  static_cast<std::size_t>(c.connections))
            << c.name;
        EXPECT_EQ(server.Accepted(), c.connections) << c.name;
    }
}

// The first pass only logs "Jmp". The next pass asks the Location URL, and the target's 20-byte
// body gives 20.
TEST(SizeQuery, RedirectIsFollowedOnTheNextPass) {
    LogCapture log;
    ScriptedServer target({{HttpReply("200 OK", std::string(20, 'v'))}});
    ScriptedServer first({{Redirect(target.Url("/moved/version.dat"))}});
    EXPECT_EQ(net::HttpRemoteSize(first.Url("/version.dat"), nullptr), 20);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Jmp\n"});
    auto asked = target.Requests(1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("GET /moved/version.dat HTTP/1.1\r\n", 0), 0u);
}

// The chain is built backwards: each new server redirects to the one made before it, so next ends
// as the start of the chain. The five redirects use up all five passes.
TEST(SizeQuery, FiveRedirectsInARowGiveUp) {
    LogCapture log;
    // Each server sends the query on to the next; the sixth would answer but is never reached.
    ScriptedServer sixth({{HttpReply("200 OK", "x")}});
    std::vector<std::unique_ptr<ScriptedServer>> chain;
    std::string next = sixth.Url("/f");
    for (int i = 0; i < 5; ++i) {
        chain.push_back(std::make_unique<ScriptedServer>(std::vector<ScriptedReply>{{Redirect(next)}}));
        next = chain.back()->Url("/f");
    }
    EXPECT_EQ(net::HttpRemoteSize(next, nullptr), -1);
    EXPECT_EQ(log.Lines(), Times("Jmp\n", 5, "no http 6\n"));
    for (auto& server : chain) EXPECT_EQ(server->Accepted(), 1);
    EXPECT_EQ(sixth.Accepted(), 0);
}

// When a 301 has no usable Location, each case logs "Jmp" and then "no http 2". The next pass asks
// the same /f again, and the server's second reply answers 5.
TEST(SizeQuery, RedirectWithoutUsableLocationStaysPut) {
    struct Case {
        const char* name;
        std::string reply;
    } cases[] = {
        {"no Location", HttpReply("301 Moved Permanently", "")},
        {"Location over its limit",
         HttpReply("301 Moved Permanently", "", true, "Location: http://127.0.0.1/" + std::string(2100, 'p') + "\r\n")},
        {"Location line cut off",
         "HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1/" + std::string(1100, 'p')},
    };
    for (const Case& c : cases) {
        LogCapture log;
        ScriptedServer server({{c.reply}, {HttpReply("200 OK", "12345")}});
        EXPECT_EQ(net::HttpRemoteSize(server.Url("/f"), nullptr), 5) << c.name;
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Jmp\n", "no http 2\n"})) << c.name;
        auto requests = server.Requests(2);
        ASSERT_EQ(requests.size(), 2u) << c.name;
        EXPECT_EQ(requests[1].rfind("GET /f HTTP/1.1\r\n", 0), 0u) << c.name;
    }
}

// The head closes without its blank line. Every pass fails, and the redirect case never follows
// its Location (port 1), so all five connections reach this one server.
TEST(SizeQuery, AHeadWithoutItsBlankLineIsNoAnswer) {
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::string> log;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n", Times("no http 4\n", 5, "no http 6\n")},
        {"redirect",
         "HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1:1/f\r\n",
         {"Jmp\n", "no http 2\n", "Jmp\n", "no http 2\n", "Jmp\n", "no http 2\n", "Jmp\n", "no http 2\n", "Jmp\n",
          "no http 2\n", "no http 6\n"}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        ScriptedReply cut;
        cut.bytes = c.reply;
        cut.closeAfterReply = true;  // and nothing more: the head never ends
        ScriptedServer server({cut});
        EXPECT_EQ(net::HttpRemoteSize(server.Url("/f"), nullptr), -1) << c.name;
        EXPECT_EQ(log.Lines(), c.log) << c.name;
        EXPECT_EQ(server.Accepted(), 5) << c.name << ": every pass asked the first server";
    }
}

// The first connection closes without a byte and is logged as "recv error". The second pass gets
// "abc", which gives 3.
TEST(SizeQuery, EmptyAnswerIsARecvError) {
    LogCapture log;
    ScriptedReply closeAtOnce;
    closeAtOnce.closeAtOnce = true;
    ScriptedServer server({closeAtOnce, {HttpReply("200 OK", "abc")}});
    EXPECT_EQ(net::HttpRemoteSize(server.Url("/f"), nullptr), 3);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"recv error\n"});
}

// A URL without a path fails before any connection, with a single "SplitUrl error" line.
TEST(SizeQuery, UnsplittableUrlAndClosedPortFailAtOnce) {
    {
        LogCapture log;
        EXPECT_EQ(net::HttpRemoteSize("http://127.0.0.1", nullptr), -1);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"SplitUrl error\n"});
    }
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        net::HttpRemoteSize("http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/f", nullptr), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Http ConnWithTime error\n");
}

// A raised stop flag makes the connect step fail, so nothing is accepted and the log ends with the
// connect error.
TEST(SizeQuery, RaisedStopFlagEndsIt) {
    LogCapture log;
    ScriptedServer server({{HttpReply("200 OK", "abc")}});
    std::int32_t stop = 1;
    EXPECT_EQ(net::HttpRemoteSize(server.Url("/f"), &stop), -1);
    EXPECT_EQ(log.Lines().back(), "Http ConnWithTime error\n");
    EXPECT_EQ(server.Accepted(), 0);
}

// The sizes of URLs joined by CRLF are added: 11 + 31 gives 42. One part that cannot be split
// makes the whole result -1.
TEST(SizeQuery, EngineRemoteSizeAsksPlainHttpUrlsThroughIt) {
    LogCapture quiet;
    ScriptedServer a({{HttpReply("200 OK", std::string(11, 'a'))}});
    ScriptedServer b({{HttpReply("200 OK", std::string(31, 'b'))}});
    EXPECT_EQ(down::RemoteSize(a.Url("/one"), nullptr), 11);
    EXPECT_EQ(down::RemoteSize(a.Url("/one") + "\r\n" + b.Url("/two"), nullptr), 42);
    EXPECT_EQ(down::RemoteSize(a.Url("/one") + "\r\nhttp://127.0.0.1", nullptr), -1);
}
