// Where a whole install's reports go: an analytics host on IPv6, and through a proxy as curl would.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e_headless/install_fixture.h"
#include "tests/support/scripted_server.h"

namespace e2e {
namespace {

using std::chrono::seconds;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

// Every connection gets one answer and is closed, as the analytics service does.
std::vector<ScriptedReply> Accepting() {
    ScriptedReply ok;
    ok.bytes = testsupport::HttpReply("200 OK", "{}");
    ok.closeAfterReply = true;
    return {ok};
}

// The request lines of the connections a server has seen, up to `count` (waiting at most 10 s).
std::vector<std::string> RequestLines(ScriptedServer& server, std::size_t count) {
    std::vector<std::string> lines;
    for (const std::string& bytes : server.Requests(count)) lines.push_back(bytes.substr(0, bytes.find("\r\n")));
    return lines;
}

bool AnyHas(const std::vector<std::string>& requests, const std::string& text) {
    for (const std::string& r : requests) {
        if (r.find(text) != std::string::npos) return true;
    }
    return false;
}

class ReportRoute : public InstallFixture {
protected:
    void TearDown() override {
        unsetenv("http_proxy");
        unsetenv("no_proxy");
        InstallFixture::TearDown();
    }
};

TEST_F(ReportRoute, AnAnalyticsHostOnIpv6GetsTheInstallsReports) {
    ScriptedServer analytics(Accepting(), /*ipv6=*/true);
    StartHosts(DemoSite());
    setenv("MORVANE_REPORT_HOST", ("[::1]:" + std::to_string(analytics.port())).c_str(), 1);

    RunResult run = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Init, Install, the milestones, Md5Check, Ready2Play, Play: every one reached [::1].
    const int accepted = analytics.Accepted();
    EXPECT_GE(accepted, 5) << run.output;
    std::vector<std::string> bodies = analytics.Requests(static_cast<std::size_t>(accepted));
    for (const char* id : {"\"Install\"", "\"Play\""}) EXPECT_TRUE(AnyHas(bodies, id)) << id;
    for (const std::string& line : RequestLines(analytics, static_cast<std::size_t>(accepted))) {
        EXPECT_EQ(line, "POST /mobile/event HTTP/1.1");
    }
    EXPECT_TRUE(EventIds().empty()) << "nothing went to the IPv4 host";
}

TEST_F(ReportRoute, ReportsGoThroughHttpProxyUnlessNoProxyNamesTheHost) {
    ScriptedServer proxy(Accepting());
    StartHosts(DemoSite());
    // A name nothing resolves: only the proxy can carry these reports.
    setenv("MORVANE_REPORT_HOST", "events.orvandel.test", 1);
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);

    RunResult run = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const int viaProxy = proxy.Accepted();
    ASSERT_GE(viaProxy, 5) << run.output;
    for (const std::string& line : RequestLines(proxy, static_cast<std::size_t>(viaProxy))) {
        EXPECT_EQ(line, "POST http://events.orvandel.test/mobile/event HTTP/1.1");
    }

    // The same install again, the report host named in no_proxy: straight to it, none through the proxy.
    fs::remove_all(install_);
    setenv("MORVANE_REPORT_HOST", ("127.0.0.1:" + std::to_string(primary().httpPort())).c_str(), 1);
    setenv("no_proxy", "127.0.0.1", 1);
    RunResult direct = RunInstaller(install_.string() + "/", seconds(120));
    ASSERT_EQ(direct.exitCode, 0) << direct.output;
    EXPECT_EQ(proxy.Accepted(), viaProxy) << "no report went through the proxy";
    std::vector<std::string> ids = EventIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Play"), ids.end());
}

}  // namespace
}  // namespace e2e
