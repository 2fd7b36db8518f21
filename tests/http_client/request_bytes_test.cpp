// The bytes a server receives for each request text, written out here by hand.
#include <gtest/gtest.h>

#include "down/net/http_client.h"
#include "down/net/http_request.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_server.h"

using testsupport::HttpReply;
using testsupport::LogCapture;
using testsupport::ScriptedServer;
namespace net = down::net;

namespace {

const std::string kLongGetBeforeRange =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/xaml+xml, "
    "application/vnd.ms-xpsdocument, application/x-ms-xbap, application/x-ms-application, application/x-silverlight, "
    "application/x-shockwave-flash, application/msword, application/vnd.ms-excel, application/vnd.ms-powerpoint, */*\r\n"
    "Accept-Language: zh-cn\r\n"
    "Accept-Encoding: identity\r\n";
const std::string kLongGetAfterRange =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; "
    "SV1) ; .NET CLR 2.0.50727; .NET CLR 3.0.04506.30; .NET CLR 3.0.04506.648; .NET CLR 1.1.4322; CIBA)\r\n";

std::string LongGet(const std::string& path, const std::string& range, const std::string& host) {
    return "GET " + path + " HTTP/1.1\r\n" + kLongGetBeforeRange + range + kLongGetAfterRange + "Host: " + host +
           "\r\nConnection: Keep-Alive\r\n\r\n";
}

}  // namespace

TEST(RequestBytes, SizeQuerySendsTheLongGet) {
    LogCapture quiet;
    ScriptedServer server({{HttpReply("200 OK", "0123456789")}});
    EXPECT_EQ(net::HttpRemoteSize(server.Url("/en_my/version.dat"), nullptr), 10);
    auto requests = server.Requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], LongGet("/en_my/version.dat", "", "127.0.0.1"));
}

TEST(RequestBytes, LongGetWithARangeLine) {
    EXPECT_EQ(net::RangeLine(100, 100), "Range: bytes=100-199\r\n");
    EXPECT_EQ(net::RangeLine(5000000000LL, 1), "Range: bytes=5000000000-5000000000\r\n");
    EXPECT_EQ(net::LongGetRequest("/a/b.7z", net::RangeLine(0, 1024), "dl1.orvandel.test"),
              LongGet("/a/b.7z", "Range: bytes=0-1023\r\n", "dl1.orvandel.test"));
}

TEST(RequestBytes, OneShotGetSendsTheShortGet) {
    ScriptedServer server({{HttpReply("200 OK", "ok")}});
    EXPECT_EQ(net::HttpSendOnce(server.Url("/ping?a=1"), "X-Ignored: 1\r\n", nullptr, true, "ignored body"),
              net::SendResult::kSent);
    auto requests = server.Requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "GET /ping?a=1 HTTP/1.1\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n"
                           "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; Mozilla/4.0\r\n"
                           "Host: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n\r\n");
}

TEST(RequestBytes, PostCarriesHeaderBodyAndTheLengthPlusOne) {
    ScriptedServer server({{HttpReply("200 OK", "{\"code\":0}")}});
    const std::string body = "{\"EventID\":\"Install\"}\n";
    EXPECT_EQ(net::HttpSendOnce(server.Url("/mobile/event"), "_SD_TOKEN_: {\"AppKey\":\"k\"}\n", nullptr, false, body),
              net::SendResult::kAnswered);
    auto requests = server.Requests(1);
    ASSERT_EQ(requests.size(), 1u);
    const std::string head =
        "POST /mobile/event HTTP/1.1\r\n_SD_TOKEN_: {\"AppKey\":\"k\"}\nAccept: */*\r\n"
        "Content-Type: application/json;charset=utf-8\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n"
        "Content-Length: 23\r\n\r\n";
    EXPECT_EQ(requests[0], head + "\r\n" + body);
    // What a server reading Content-Length bytes takes as the body.
    EXPECT_EQ(requests[0].substr(head.size(), 23), "\r\n" + body.substr(0, body.size() - 1));
}

TEST(RequestBytes, PostLimitIs4095BytesOfHeadAndBody) {
    ScriptedServer server({{HttpReply("200 OK", "")}});
    const std::string url = server.Url("/mobile/event");
    const std::size_t head = net::PostHead("/mobile/event", "", "127.0.0.1", 1000).size();
    const std::string fits(4095 - head, 'a');  // the length text keeps its four digits
    const std::string tooLong(4096 - head, 'a');
    ASSERT_EQ(net::PostHead("/mobile/event", "", "127.0.0.1", static_cast<std::int64_t>(fits.size()) + 1).size(), head);
    EXPECT_EQ(net::HttpSendOnce(url, "", nullptr, false, fits), net::SendResult::kAnswered);
    EXPECT_EQ(net::HttpSendOnce(url, "", nullptr, false, tooLong), net::SendResult::kNotSent);
    auto requests = server.Requests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].size(), 4095u);
    EXPECT_EQ(requests[0].substr(head), fits);
    EXPECT_EQ(requests[1], "") << "a request over the limit is not sent at all";
}
