#include "down/net/proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "down/net/http_client.h"
#include "tests/http_client/fetch_kit.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_server.h"

using httptest::Fetched;
using httptest::FetchText;
using testsupport::HttpReply;
using testsupport::LogCapture;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
namespace net = down::net;

namespace {

// Sets the proxy variables for one test and puts back what was there before.
class ProxyEnvironment {
public:
    using Values = std::map<std::string, std::string>;
    explicit ProxyEnvironment(const Values& values) {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            const char* old = std::getenv(name);
            saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ProxyEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

ScriptedReply Answer(const std::string& bytes) {
    ScriptedReply r;
    r.bytes = bytes;
    return r;
}

std::string FirstLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

}  // namespace

TEST(Proxy, NoProxyListsAsCurlReadsThem) {
    struct Case {
        const char* list;
        const char* host;
        bool names;
    };
    const Case cases[] = {
        {"*", "anything.test", true},
        {" * ", "anything.test", true},
        {"example.test", "example.test", true},
        {"example.test", "EXAMPLE.test", true},
        {"example.test", "www.example.test", true},
        {".example.test", "www.example.test", true},
        {".example.test", "example.test", true},
        {"example.test", "badexample.test", false},
        {"example.test", "example.test.evil", false},
        {"other.test, example.test", "example.test", true},
        {"other.test,,", "example.test", false},
        {"", "example.test", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.0/8", "127.1.2.3", true},
        {"10.0.0.0/8", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.2", false},
        {"::1", "[::1]", true},
        {"fd00::/8", "[fd12::5]", true},
        {"fd00::/8", "[fe80::1]", false},
        {"127.0.0.1", "[::1]", false},
        {"localhost", "localhost.", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(net::NoProxyNames(c.list, c.host), c.names) << '"' << c.list << "\" for " << c.host;
    }
}

TEST(Proxy, SettingsAreReadAsCurlReadsThem) {
    net::HttpProxy p;
    ASSERT_TRUE(net::ParseHttpProxy("http://proxy.test:3128/", &p));
    EXPECT_EQ(p.host, "proxy.test");
    EXPECT_EQ(p.port, 3128);
    EXPECT_EQ(p.authorization, "");
    ASSERT_TRUE(net::ParseHttpProxy("proxy.test", &p));
    EXPECT_EQ(p.port, 1080) << "a proxy without a port is on 1080";
    ASSERT_TRUE(net::ParseHttpProxy("HTTP://user:p%40ss@[::1]:8080", &p));
    EXPECT_EQ(p.host, "[::1]");
    EXPECT_EQ(p.port, 8080);
    EXPECT_EQ(p.authorization, "Proxy-Authorization: Basic dXNlcjpwQHNz\r\n");  // "user:p@ss"
    for (const char* bad :
         {"socks5://127.0.0.1:1080", "https://proxy.test", "http://", "proxy.test:99999", "http://u:%zz@proxy.test"}) {
        EXPECT_FALSE(net::ParseHttpProxy(bad, &p)) << bad;
    }
}

TEST(Proxy, TheVariablesCurlLooksAt) {
    net::HttpProxy p;
    {
        ProxyEnvironment env(ProxyEnvironment::Values{{"HTTP_PROXY", "proxy.test:1"}});
        EXPECT_EQ(net::HttpProxyFor("host.test", &p), net::ProxyRoute::kDirect) << "upper-case HTTP_PROXY is ignored";
    }
    {
        ProxyEnvironment env(ProxyEnvironment::Values{{"http_proxy", "first.test:1"}, {"ALL_PROXY", "second.test:2"}});
        ASSERT_EQ(net::HttpProxyFor("host.test", &p), net::ProxyRoute::kProxy);
        EXPECT_EQ(p.host, "first.test");
    }
    {
        ProxyEnvironment env(ProxyEnvironment::Values{{"ALL_PROXY", "second.test:2"}});
        ASSERT_EQ(net::HttpProxyFor("host.test", &p), net::ProxyRoute::kProxy);
        EXPECT_EQ(p.host, "second.test");
    }
    {
        ProxyEnvironment env(
            ProxyEnvironment::Values{{"all_proxy", "socks5h://second.test:2"}, {"NO_PROXY", "other.test"}});
        EXPECT_EQ(net::HttpProxyFor("host.test", &p), net::ProxyRoute::kUnsupported);
        EXPECT_EQ(net::HttpProxyFor("other.test", &p), net::ProxyRoute::kDirect);
    }
    {
        ProxyEnvironment env(ProxyEnvironment::Values{{"http_proxy", ""}, {"ALL_PROXY", "second.test:2"}});
        EXPECT_EQ(net::HttpProxyFor("host.test", &p), net::ProxyRoute::kDirect) << "an empty setting means none";
    }
}

// The version file of a host that does not even resolve comes through the proxy, which is
// asked for it by its absolute URL.
TEST(Proxy, TextFetchGoesThroughHttpProxy) {
    LogCapture quiet;
    const std::string file = "1.0.3.2024-05-17";
    ScriptedServer proxy({Answer(HttpReply("200 OK", file))});
    ProxyEnvironment env(ProxyEnvironment::Values{{"http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())}});
    Fetched f = FetchText("http://versions.morvane.test:8080/en_my/version.dat");
    ASSERT_EQ(f.result, down::net::TextFetch::kFetched);
    EXPECT_EQ(std::string(f.buffer.data(), f.length), file);
    auto requests = proxy.Requests(2);
    ASSERT_EQ(requests.size(), 2u) << "the size query and the fetch";
    for (const std::string& r : requests) {
        EXPECT_EQ(FirstLine(r), "GET http://versions.morvane.test:8080/en_my/version.dat HTTP/1.1");
        EXPECT_NE(r.find("\r\nHost: versions.morvane.test\r\n"), std::string::npos) << r;
    }
}

TEST(Proxy, ReportGoesThroughAllProxyWithItsCredentials) {
    LogCapture log;
    ScriptedServer proxy({Answer(HttpReply("200 OK", "{\"code\":0}"))});
    ProxyEnvironment env(
        ProxyEnvironment::Values{{"ALL_PROXY", "http://user:pass@127.0.0.1:" + std::to_string(proxy.port())}});
    EXPECT_EQ(net::HttpSendOnce("http://events.morvane.test/mobile/event", "_SD_TOKEN_: t\n", nullptr, false, "{}\n"),
              net::SendResult::kAnswered);
    auto requests = proxy.Requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(FirstLine(requests[0]), "POST http://events.morvane.test/mobile/event HTTP/1.1");
    EXPECT_NE(requests[0].find("\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("\r\nHost: events.morvane.test\r\n"), std::string::npos);
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("pass"), std::string::npos) << line;
}

TEST(Proxy, NoProxyGoesDirectAndAnUnusableProxyIsNotBypassed) {
    LogCapture quiet;
    ScriptedServer proxy({Answer(HttpReply("200 OK", "proxied"))});
    ScriptedServer server({Answer(HttpReply("200 OK", "direct"))});
    {
        ProxyEnvironment env(ProxyEnvironment::Values{{"http_proxy", "127.0.0.1:" + std::to_string(proxy.port())},
                                                      {"no_proxy", "example.test, 127.0.0.0/8"}});
        Fetched f = FetchText(server.Url("/v"));
        ASSERT_EQ(f.result, down::net::TextFetch::kFetched);
        EXPECT_EQ(std::string(f.buffer.data(), f.length), "direct");
        EXPECT_EQ(net::HttpSendOnce(server.Url("/mobile/event"), "", nullptr, false, "{}\n"),
                  net::SendResult::kAnswered);
        auto requests = server.Requests(3);
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(FirstLine(requests[0]), "GET /v HTTP/1.1");
        EXPECT_EQ(FirstLine(requests[2]), "POST /mobile/event HTTP/1.1");
        EXPECT_EQ(proxy.Accepted(), 0);
    }
    {
        // curl would speak SOCKS here; going direct instead would leave the proxy's network.
        ProxyEnvironment env(
            ProxyEnvironment::Values{{"ALL_PROXY", "socks5://127.0.0.1:" + std::to_string(proxy.port())}});
        EXPECT_EQ(net::HttpSendOnce(server.Url("/mobile/event"), "", nullptr, false, "{}\n"),
                  net::SendResult::kNotSent);
        EXPECT_EQ(FetchText(server.Url("/v")).result, down::net::TextFetch::kNotHttp);
        EXPECT_EQ(server.Accepted(), 3);
        EXPECT_EQ(proxy.Accepted(), 0);
    }
}

TEST(Proxy, AnIPv6ServerGetsTheReportAndTheFetch) {
    LogCapture quiet;
    ScriptedServer server({Answer(HttpReply("200 OK", "over six"))}, true);
    ProxyEnvironment env(ProxyEnvironment::Values{});
    ASSERT_EQ(server.Url("/v").rfind("http://[::1]:", 0), 0u);
    EXPECT_EQ(net::HttpSendOnce(server.Url("/mobile/event"), "", nullptr, false, "{}\n"), net::SendResult::kAnswered);
    Fetched f = FetchText(server.Url("/v"));
    ASSERT_EQ(f.result, down::net::TextFetch::kFetched);
    EXPECT_EQ(std::string(f.buffer.data(), f.length), "over six");
    auto requests = server.Requests(3);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(FirstLine(requests[0]), "POST /mobile/event HTTP/1.1");
    EXPECT_NE(requests[0].find("\r\nHost: [::1]\r\n"), std::string::npos) << requests[0];
}
