// Reports to an analytics host on the IPv6 loopback, direct and through an HTTP proxy as
// curl would route them. The host goes into the settings before anything reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "report/event_report.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"
#include "status/status_file.h"

using testsupport::HttpReply;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
namespace wf = workflow;

namespace {

// Set by Ipv6AnalyticsHost; each test asserts it is non-null before use.
ScriptedServer* g_host = nullptr;

class Ipv6AnalyticsHost : public ::testing::Environment {
public:
    void SetUp() override {
        // Clears these proxy variables before anything sends, so the direct test is not routed
        // through a proxy taken from the environment.
        for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) ::unsetenv(name);
        server_ =
            std::make_unique<ScriptedServer>(std::vector<ScriptedReply>{{HttpReply("200 OK", "{\"code\":0}")}}, true);
        ::setenv("MORVANE_REPORT_HOST", ("[::1]:" + std::to_string(server_->port())).c_str(), 1);
        g_host = server_.get();
    }
    void TearDown() override {
        g_host = nullptr;
        server_.reset();
    }

private:
    std::unique_ptr<ScriptedServer> server_;
};

const auto* const kHost = ::testing::AddGlobalTestEnvironment(new Ipv6AnalyticsHost);

class RoutedReports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(g_host, nullptr);
        ASSERT_TRUE(wf::SetStatusFolder(dir_.str()));
        ASSERT_TRUE(wf::CreateStatusTemplate());
    }
    void TearDown() override {
        // Removes the proxy settings a test may have set, so they do not carry over into the next
        // test.
        for (const char* name : {"http_proxy", "no_proxy"}) ::unsetenv(name);
        wf::SetStatusFolder("");
    }
    // Sends the reports of a few stages, as an install does, and waits for them.
    void SendStages() {
        // Three reports per call, each with its stage section written first; WaitForPendingReports
        // must confirm they all ended.
        for (int type : {wf::kStageInstall, wf::kStageDownloaded, wf::kStagePlay}) {
            wf::WriteStageSection(type, {"1.0.3", 5, 0, 300, "00:00:40", "", ""});
            report::ReportEvent(&state_, type);
        }
        ASSERT_TRUE(report::WaitForPendingReports());
    }

    testsupport::TempDir dir_;
    report::ReportState state_;
};

std::string FirstLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

}  // namespace

TEST_F(RoutedReports, AnIPv6HostGetsEveryReport) {
    // Counts the connections already accepted, so Requests returns only this test's three.
    const auto first = static_cast<std::size_t>(g_host->Accepted());
    SendStages();
    const auto requests = g_host->Requests(3, 10000, first);
    ASSERT_EQ(requests.size(), 3u);
    for (const std::string& r : requests) {
        EXPECT_EQ(FirstLine(r), "POST /mobile/event HTTP/1.1");
        // The Host header carries the bracketed IPv6 literal without the port.
        EXPECT_NE(r.find("\r\nHost: [::1]\r\n"), std::string::npos) << r;
    }
}

TEST_F(RoutedReports, HttpProxyCarriesThemUnlessNoProxyNamesTheHost) {
    // A second scripted server that stands in as the HTTP proxy.
    ScriptedServer proxy({{HttpReply("200 OK", "{\"code\":0}")}});
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    const auto direct = static_cast<std::size_t>(g_host->Accepted());
    SendStages();
    const auto proxied = proxy.Requests(3);
    ASSERT_EQ(proxied.size(), 3u);
    // Through a proxy the request line holds the absolute URL, including the bracketed host and
    // the port.
    const std::string absolute = "http://[::1]:" + std::to_string(g_host->port()) + "/mobile/event";
    for (const std::string& r : proxied) EXPECT_EQ(FirstLine(r), "POST " + absolute + " HTTP/1.1");
    // The analytics host's accepted count is unchanged, so all three reports went through the
    // proxy.
    EXPECT_EQ(static_cast<std::size_t>(g_host->Accepted()), direct) << "nothing went round the proxy";

    ::setenv("no_proxy", "localhost,::1", 1);
    SendStages();
    EXPECT_EQ(g_host->Requests(3, 10000, direct).size(), 3u);
    EXPECT_EQ(proxy.Accepted(), 3);
}
