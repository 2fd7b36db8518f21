// The analytics endpoint: every POST to /mobile/event is kept, head and body, in the event log.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/publisher/curl_run.h"
#include "tests/publisher/raw_http.h"
#include "tests/publisher/served_tree.h"
#include "tests/support/publisher_process.h"
#include "tools/publisher/event_record.h"

using publishertest::RunCurl;
using testsupport::PublisherProcess;
using testsupport::ReadEventLog;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Splits a head into lines and sorts them, so two heads compare equal when they hold the same
// header lines in any order. Each line keeps its CR.
std::vector<std::string> SortedLines(const std::string& head) {
    std::vector<std::string> lines;
    std::istringstream in(head);
    for (std::string line; std::getline(in, line, '\n');) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Event bodies are bytes: line breaks, a NUL and high bytes must come through unchanged.
std::string AwkwardBody() {
    // The CRLF, the NUL and the bytes 0xff 0xfe inside the body check that the log stores it
    // unchanged.
    std::string body = "{\"EventID\":\"Install\",\"Key\":\"x\"}\r\n";
    body.push_back('\0');
    return body + "\xff\xfe tail";
}

}  // namespace

TEST(EventLog, KeepsEveryPostWithItsHeadAndBody) {
    publishertest::ServedTree tree;
    TempDir work;
    const auto log = work / "events.log";
    // The publisher is started with its event log at log, and each POST below must add one record
    // to it.
    PublisherProcess server(publishertest::Serving(tree.root, {}, "server", log));
    const std::string body = AwkwardBody();
    testsupport::WriteFile(work / "body", body);

    // The same event is sent once over plain HTTP with a query string and once over HTTPS, whose
    // certificate curl checks against the test CA.
    const std::vector<std::string> urls = {server.httpUrl("/mobile/event?source=test"),
                                           server.httpsUrl("/mobile/event")};
    for (const auto& url : urls) {
        const auto got = RunCurl({"--cacert", testsupport::TestCaFile().string(), "-H", "User-Agent: morvane-test",
                                  "-H", "Content-Type: application/json;charset=utf-8", "-H", "Sign: 0a1b2c",
                                  "--data-binary", "@" + (work / "body").string(), url},
                                 work.path());
        ASSERT_EQ(got.exitCode, 0) << got.error;
        EXPECT_EQ(got.Status(), 200);
        // This is the acknowledgement body the endpoint returns once the event is stored.
        EXPECT_EQ(got.body, "{\"code\":0,\"msg\":\"ok\"}");
    }

    const auto events = ReadEventLog(log);
    ASSERT_EQ(events.size(), 2u);
    const std::string targets[] = {"/mobile/event?source=test", "/mobile/event"};
    const int ports[] = {server.httpPort(), server.httpsPort()};
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(events[i].head);
        // The request line must come first and keep the query string exactly as sent.
        EXPECT_EQ(events[i].head.rfind("POST " + targets[i] + " HTTP/1.1\r\n", 0), 0u);
        // This is what curl sends for these options: its own Host with the server's port, Accept,
        // the three -H headers, and Content-Length from --data-binary. The logged head may order
        // these lines differently, so both sides are compared sorted.
        const std::string sent = "POST " + targets[i] + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ports[i]) +
                                 "\r\nUser-Agent: morvane-test\r\nAccept: */*\r\n"
                                 "Content-Type: application/json;charset=utf-8\r\nSign: 0a1b2c\r\n"
                                 "Content-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n";
        EXPECT_EQ(SortedLines(events[i].head), SortedLines(sent));  // the same lines, ordered by name
        // Records appear in the order the posts were made, and each body matches byte for byte.
        EXPECT_TRUE(events[i].body == body);
    }
}

TEST(EventLog, HeadInNameOrderIsLoggedByteForByte) {
    publishertest::ServedTree tree;
    TempDir work;
    const auto log = work / "events.log";
    PublisherProcess server(publishertest::Serving(tree.root, {}, "server", log));
    const std::string body = AwkwardBody();
    // The headers are already in name order, with a lowercase sign header and a Connection header.
    // The log must hold this head exactly, followed by the body and then the record end marker.
    const std::string head =
        "POST /mobile/event HTTP/1.1\r\nAccept: */*\r\nConnection: Keep-Alive\r\nContent-Length: " +
        std::to_string(body.size()) +
        "\r\nContent-Type: application/json;charset=utf-8\r\nHost: 127.0.0.1\r\nsign: 0A1B2C\r\n\r\n";

    // Sent over a raw socket so the bytes on the wire are exactly these, with nothing a client
    // program would add.
    const std::string reply = publishertest::SendRawRequest(server.httpPort(), head + body);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_TRUE(ReadFile(log) == head + body + std::string(publisher::kEventRecordEnd));
}

TEST(EventLog, AnEventThatCannotBeStoredIsNotAcknowledged) {
    publishertest::ServedTree tree;
    TempDir work;
    // The log's parent folder does not exist, so storing the event fails.
    PublisherProcess server(publishertest::Serving(tree.root, {}, "server", work / "no-such-folder" / "events.log"));
    const auto got = RunCurl({"--data-binary", "{}", server.httpUrl("/mobile/event")}, work.path());
    ASSERT_EQ(got.exitCode, 0) << got.error;
    // A failed store is answered with 500 instead of the 200 acknowledgement.
    EXPECT_EQ(got.Status(), 500);
}
