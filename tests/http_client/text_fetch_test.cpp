/*
 * Checks HttpFetchText through the FetchText helper. The helper first queries the size, then
 * fetches the text into a fixed buffer and reports a TextFetch result. A body of 260 bytes fits
 * the buffer and one of 261 is refused on its size alone. After any failure, the buffer must still
 * hold kUntouched in every byte and the length must still be 999. Scripted servers give the size
 * query one answer and the fetch another, so each step can fail on its own. The
 * accepted-connection counts show which steps ran.
 */
#include <gtest/gtest.h>

#include "down/net/http_client.h"
#include "tests/http_client/fetch_kit.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_server.h"

using httptest::Fetched;
using httptest::FetchText;
using httptest::kUntouched;
using testsupport::HttpReply;
using testsupport::LogCapture;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
namespace net = down::net;
using down::net::TextFetch;

namespace {

// True only if no buffer byte was written and the length is still 999, as a failed fetch must
// leave them.
bool Untouched(const Fetched& f) {
    for (char c : f.buffer) {
        if (c != kUntouched) return false;
    }
    return f.length == 999;
}

// closeAfter makes the server close after its bytes, so a short or unending answer reads as end of
// stream rather than a wait.
ScriptedReply Answer(const std::string& bytes, bool closeAfter = false) {
    ScriptedReply r;
    r.bytes = bytes;
    r.closeAfterReply = closeAfter;
    return r;
}

}  // namespace

TEST(TextFetch, CopiesExactlyTheFileAndNoTerminator) {
    LogCapture quiet;
    // A 20-byte version text with an embedded CRLF. It must come back byte for byte, with no zero
    // written after it (buffer[20] is untouched).
    const std::string file = "1.0.3.2024-05-17\r\nxy";  // 20 bytes
    ASSERT_EQ(file.size(), 20u);
    ScriptedServer server({Answer(HttpReply("200 OK", file))});
    Fetched f = FetchText(server.Url("/en_my/version.dat"));
    EXPECT_EQ(f.result, TextFetch::kFetched);
    EXPECT_EQ(f.length, 20u);
    EXPECT_EQ(std::string(f.buffer.data(), 20), file);
    EXPECT_EQ(f.buffer[20], kUntouched);
    EXPECT_EQ(server.Accepted(), 2) << "a size query, then the fetch";
}

// 260 bytes fill the buffer exactly and are accepted. The test with 261 bytes shows that one byte
// more is refused.
TEST(TextFetch, AFileThatFillsTheBufferExactly) {
    LogCapture quiet;
    const std::string file(260, 'z');
    ScriptedServer server({Answer(HttpReply("200 OK", file))});
    Fetched f = FetchText(server.Url("/v"));
    EXPECT_EQ(f.result, TextFetch::kFetched);
    EXPECT_EQ(f.length, 260u);
    EXPECT_EQ(std::string(f.buffer.data(), 260), file);
}

// An empty file still counts as fetched: the length is 0 and not even a terminator is written.
TEST(TextFetch, EmptyFile) {
    LogCapture quiet;
    ScriptedServer server({Answer(HttpReply("200 OK", ""))});
    Fetched f = FetchText(server.Url("/v"));
    EXPECT_EQ(f.result, TextFetch::kFetched);
    EXPECT_EQ(f.length, 0u);
    EXPECT_EQ(f.buffer[0], kUntouched);
}

// The fetch gets a body with Content-Encoding gzip, or two different Content-Length lines. Either
// one is kBadAnswer, even though the size query passed.
TEST(TextFetch, AnEncodedOrDoublyLongBodyIsRefused) {
    const std::string file = "1.0.3";
    const std::string answers[] = {
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 5\r\n\r\n" + file,
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n" + file,
    };
    for (const std::string& answer : answers) {
        LogCapture quiet;
        // The size query sees a plain answer; the fetch itself gets the bad one.
        ScriptedServer server({Answer(HttpReply("200 OK", file)), Answer(answer, true)});
        Fetched f = FetchText(server.Url("/v"));
        EXPECT_EQ(f.result, TextFetch::kBadAnswer) << answer;
        EXPECT_TRUE(Untouched(f)) << answer;
        EXPECT_EQ(server.Accepted(), 2) << answer;
    }
}

TEST(TextFetch, AFileLargerThanTheBufferFailsWithoutWritingIt) {
    LogCapture quiet;
    // The size query already reports 261 bytes, so the fetch is never made and only one connection
    // is accepted.
    ScriptedServer server({Answer(HttpReply("200 OK", std::string(261, 'o')))});
    Fetched f = FetchText(server.Url("/v"));
    EXPECT_EQ(f.result, TextFetch::kBadAnswer);
    EXPECT_TRUE(Untouched(f));
    EXPECT_EQ(server.Accepted(), 1) << "refused on the size alone";
}

TEST(TextFetch, BytesBeyondTheLengthAreNotCopied) {
    LogCapture quiet;
    // The second answer claims 20 bytes but sends 600 and then closes: only 20 are taken.
    ScriptedServer server({Answer(HttpReply("200 OK", std::string(20, 'a'))),
                           Answer("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n" + std::string(600, 'b'), true)});
    // The answer claims 20 bytes but sends 600. Only 20 'b's are copied, and byte 20 stays
    // kUntouched.
    Fetched f = FetchText(server.Url("/v"), 20);
    EXPECT_EQ(f.result, TextFetch::kFetched);
    EXPECT_EQ(f.length, 20u);
    EXPECT_EQ(std::string(f.buffer.data(), 20), std::string(20, 'b'));
    EXPECT_EQ(f.buffer[20], kUntouched);
}

// Each failure maps to its own result. A 404 maps to kNotFound at either step. A 500 after a good
// size query maps to kServerError. A short body, a head that ends without its blank line, or a
// head whose 2000-byte padding runs past the head buffer maps to kBadAnswer. A connection closed
// at once after the size query maps to kUnreachable.
TEST(TextFetch, FailureTable) {
    struct Case {
        const char* name;
        std::vector<ScriptedReply> replies;
        TextFetch result;
    } cases[] = {
        {"404", {Answer(HttpReply("404 Not Found", "gone"))}, TextFetch::kNotFound},
        {"size known, then 500",
         {Answer(HttpReply("200 OK", "12345")), Answer(HttpReply("500 Oops", "12345"))},
         TextFetch::kServerError},
        {"size known, then 404",
         {Answer(HttpReply("200 OK", "12345")), Answer(HttpReply("404 Not Found", "gone"))},
         TextFetch::kNotFound},
        {"body short of its length",
         {Answer(HttpReply("200 OK", std::string(20, 'a'))),
          Answer("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n" + std::string(10, 'a'), true)},
         TextFetch::kBadAnswer},
        {"head without its blank line",
         {Answer(HttpReply("200 OK", "12345")), Answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", true)},
         TextFetch::kBadAnswer},
        {"head never ends within its buffer",
         {Answer(HttpReply("200 OK", "12345")),
          Answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Padding: " + std::string(2000, 'p') + "\r\n\r\n12345",
                 true)},
         TextFetch::kBadAnswer},
        {"nothing after the size query",
         {Answer(HttpReply("200 OK", "12345")),
          [] {
              ScriptedReply r;
              r.closeAtOnce = true;
              return r;
          }()},
         TextFetch::kUnreachable},
    };
    for (const Case& c : cases) {
        LogCapture quiet;
        ScriptedServer server(c.replies);
        Fetched f = FetchText(server.Url("/v"));
        EXPECT_EQ(f.result, c.result) << c.name;
        EXPECT_TRUE(Untouched(f)) << c.name;
    }
}

// Both the size query and the fetch follow the 301, so each server accepts two connections.
TEST(TextFetch, FollowsARedirect) {
    LogCapture quiet;
    ScriptedServer target({Answer(HttpReply("200 OK", "1.0.7"))});
    ScriptedServer first(
        {Answer(HttpReply("301 Moved Permanently", "", true, "Location: " + target.Url("/v2") + "\r\n"))});
    Fetched f = FetchText(first.Url("/v"));
    EXPECT_EQ(f.result, TextFetch::kFetched);
    EXPECT_EQ(std::string(f.buffer.data(), f.length), "1.0.7");
    EXPECT_EQ(first.Accepted(), 2);
    EXPECT_EQ(target.Accepted(), 2);
}

TEST(TextFetch, EndlessRedirectsEndAfterAFew) {
    LogCapture quiet;
    // The size query gets its answer; every request after it is sent back to the same place.
    ScriptedServer loop({Answer(HttpReply("200 OK", "12345")),
                         Answer(HttpReply("301 Moved Permanently", "", true, "Location: http://{SELF}/v\r\n"))});
    // After the size query, every answer sends the fetch back to this same server. It gives up
    // with kBadAnswer after six fetch connections, so 1 + 6 are accepted in all.
    Fetched f = FetchText(loop.Url("/v"));
    EXPECT_EQ(f.result, TextFetch::kBadAnswer);
    EXPECT_TRUE(Untouched(f));
    EXPECT_EQ(loop.Accepted(), 1 + 6);
}

TEST(TextFetch, OnlyPlainHttpUrls) {
    LogCapture quiet;
    // A scheme other than http, an empty string, or a URL without a scheme gives kNotHttp before
    // any connection is made.
    for (const char* url : {"https://127.0.0.1/v", "ftp://127.0.0.1/v", "", "127.0.0.1/v"}) {
        Fetched f = FetchText(url);
        EXPECT_EQ(f.result, TextFetch::kNotHttp) << url;
        EXPECT_TRUE(Untouched(f)) << url;
    }
    std::size_t length = 0;
    // Called directly with a null second argument, even a plain http URL gets kNotHttp.
    EXPECT_EQ(net::HttpFetchText("http://127.0.0.1/v", nullptr, 10, &length), TextFetch::kNotHttp);
}
