// Reports as the analytics host receives them. The host is a scripted loopback peer whose address
// goes into the settings before anything reads them.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <memory>
#include <set>

#include "platform/settings.h"
#include "report/event_body.h"
#include "report/event_report.h"
#include "report/identity.h"
#include "tests/report/md5_reference.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"
#include "status/status_file.h"

using testsupport::HttpReply;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
namespace wf = workflow;
using namespace std::chrono_literals;

namespace {

// Set by AnalyticsHost; each test asserts it is non-null before use.
ScriptedServer* g_host = nullptr;

class AnalyticsHost : public ::testing::Environment {
public:
    void SetUp() override {
        // Reports::SetUp scripts this same reply again before each test, because one test makes
        // the host hold instead.
        server_ = std::make_unique<ScriptedServer>(std::vector<ScriptedReply>{{HttpReply("200 OK", "{\"code\":0}")}});
        ::setenv("MORVANE_REPORT_HOST", ("127.0.0.1:" + std::to_string(server_->port())).c_str(), 1);
        g_host = server_.get();
    }
    void TearDown() override {
        g_host = nullptr;
        server_.reset();
    }

private:
    std::unique_ptr<ScriptedServer> server_;
};

const auto* const kHost = ::testing::AddGlobalTestEnvironment(new AnalyticsHost);

// One report as received: the token of its header line, the body a server reading
// Content-Length bytes takes, and the whole request checked against the template.
struct Received {
    Json::Value token;
    std::string body;  // as sent, with its line feed
};

// Finds the _SD_TOKEN_ header, takes its value up to and including the bare line feed, and parses
// it as JSON. Then takes the body after the blank line and compares the whole request with the
// exact layout: the token header first, then the other headers in fixed order, then an extra CRLF.
Received Parse(const std::string& request) {
    Received r;
    const std::string marker = "\r\n_SD_TOKEN_: ";
    std::size_t at = request.find(marker);
    EXPECT_NE(at, std::string::npos) << request;
    // Without the marker the request cannot be split, so an empty Received is returned after the
    // failure is recorded.
    if (at == std::string::npos) return r;
    std::size_t tokenEnd = request.find('\n', at + marker.size());
    // The +1 keeps the line feed, which ends the token header line in the expected text below.
    std::string token = request.substr(at + marker.size(), tokenEnd - at - marker.size() + 1);
    EXPECT_TRUE(Json::Reader().parse(token, r.token)) << token;
    std::size_t blank = request.find("\r\n\r\n");
    // The +6 skips the four bytes of the blank line and the extra CRLF after them, leaving the
    // body with its line feed.
    r.body = blank == std::string::npos ? "" : request.substr(blank + 6);
    const std::string expected = "POST /mobile/event HTTP/1.1\r\n_SD_TOKEN_: " + token +
                                 "Accept: */*\r\nContent-Type: application/json;charset=utf-8\r\n"
                                 "Host: 127.0.0.1\r\nConnection: Keep-Alive\r\nContent-Length: " +
                                 std::to_string(r.body.size() + 1) + "\r\n\r\n\r\n" + r.body;
    EXPECT_EQ(request, expected);
    return r;
}

class Reports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(g_host, nullptr);
        // Restores the normal reply on the shared host, since the bounded-wait test scripts a held
        // one.
        g_host->Script({{HttpReply("200 OK", "{\"code\":0}")}});
        // Records the connections accepted so far, so Next returns only this test's requests.
        first_ = static_cast<std::size_t>(g_host->Accepted());
        ASSERT_TRUE(wf::SetStatusFolder(dir_.str()));
        ASSERT_TRUE(wf::CreateStatusTemplate());
    }
    void TearDown() override { wf::SetStatusFolder(""); }

    std::vector<Received> Next(std::size_t count) {
        // Asks for count requests from first_ on, then moves first_ past those actually returned,
        // so short results are not returned again.
        auto requests = g_host->Requests(count, 10000, first_);
        EXPECT_EQ(requests.size(), count);
        first_ += requests.size();
        std::vector<Received> out;
        for (const auto& r : requests) out.push_back(Parse(r));
        return out;
    }
    std::string Body(const std::string& event, const std::string& value) {
        return "{\"DeviceID\":\"" + report::GetDeviceId() + "\",\"EventID\":\"" + event + "\",\"EventValue\":{" +
               value + "}}\n";
    }

    testsupport::TempDir dir_;
    report::ReportState state_;
    std::size_t first_ = 0;
};

}  // namespace

TEST_F(Reports, ErrorReportWithoutErrorTypeIsSignedAndSendsZero) {
    wf::WriteStageSection(wf::kStageError, {"1.0.3", 40, 0, 12, "00:03:00", "", ""});
    report::ReportEvent(&state_, wf::kStageError);
    auto got = Next(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, Body("Error", "\"averagespeed\":\"12KB/S\",\"channelid\":\"0\",\"downloaded\":\"40%\","
                                         "\"errortype\":\"0\",\"morvaneextracted\":\"0%\",\"time\":\"00:03:00\","
                                         "\"version\":\"1.0.3\""));
    const platform::Settings& settings = platform::CurrentSettings();
    std::string ts = got[0].token["TimeStamp"].asString();
    EXPECT_EQ(got[0].token["AppKey"].asString(), settings.appKey);
    // The sign must equal characters 7 to 12 of the openssl MD5 of appKey + timestamp +
    // signSecret, using the timestamp the token carried.
    EXPECT_EQ(got[0].token["Sign"].asString(),
              testsupport::ReferenceMd5(settings.appKey + ts + settings.signSecret).substr(7, 6));
}

TEST_F(Reports, DownloadedReportWithAndWithoutCdn) {
    state_.osName = "Linux_Debian_12";
    wf::WriteStageSection(wf::kStageDownloaded, {"1.0.3", 5, 0, 300, "00:00:40", "", ""});
    report::ReportEvent(&state_, wf::kStageDownloaded);
    auto without = Next(1);
    wf::WriteStageSection(wf::kStageDownloaded, {"1.0.3", 10, 0, 310, "00:00:50", "", "2"});
    report::ReportEvent(&state_, wf::kStageDownloaded);
    auto with = Next(1);
    ASSERT_EQ(without.size(), 1u);
    ASSERT_EQ(with.size(), 1u);
    EXPECT_EQ(without[0].body,
              Body("Downloaded", "\"averagespeed\":\"300KB/S\",\"channelid\":\"0\",\"downloaded\":\"5%\","
                                 "\"morvaneextracted\":\"0%\",\"os\":\"Linux_Debian_12\","
                                 "\"time\":\"00:00:40\",\"version\":\"1.0.3\""));
    EXPECT_EQ(with[0].body,
              Body("Downloaded", "\"CDN\":\"2\",\"averagespeed\":\"310KB/S\",\"channelid\":\"0\","
                                 "\"downloaded\":\"10%\",\"morvaneextracted\":\"0%\","
                                 "\"os\":\"Linux_Debian_12\",\"time\":\"00:00:50\",\"version\":\"1.0.3\""));
}

TEST_F(Reports, StartupReportIsSentBeforeItReturns) {
    state_.osName = "Linux_Debian_12";
    state_.channelId.Set("ORV0001");
    report::SendStartupReport(&state_, wf::kStageInit, "");
    // Checked right after SendStartupReport returns, with no waiting, so the report must have
    // connected before the call returned.
    EXPECT_GE(static_cast<std::size_t>(g_host->Accepted()), first_ + 1);
    auto got = Next(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, Body("LaunchDler", "\"averagespeed\":\"0KB/S\",\"downloaded\":\"0%\","
                                              "\"morvaneextracted\":\"0%\",\"time\":\"00:00:00\""));
}

TEST_F(Reports, TwoReportsBackToBackEachCarryTheirOwnType) {
    wf::WriteStageSection(wf::kStageCheckStatus, {"1.0.3", 100, 100, 500, "00:20:00", "", ""});
    wf::WriteStageSection(wf::kStageFinish, {"1.0.3", 100, 100, 500, "00:20:01", "", ""});
    report::ReportEvent(&state_, wf::kStageCheckStatus);
    report::ReportEvent(&state_, wf::kStageFinish);
    // Pairing each event id with its time shows each report read its own stage section, whatever
    // order they arrive in.
    std::multiset<std::string> events, times;
    for (const Received& r : Next(2)) {
        Json::Value body;
        ASSERT_TRUE(Json::Reader().parse(r.body, body));
        events.insert(body["EventID"].asString());
        times.insert(body["EventID"].asString() + " " + body["EventValue"]["time"].asString());
    }
    EXPECT_EQ(events, (std::multiset<std::string>{"Md5Check", "Ready2Play"}));
    EXPECT_EQ(times, (std::multiset<std::string>{"Md5Check 00:20:00", "Ready2Play 00:20:01"}));
}

TEST_F(Reports, QuitAndPlayReportsCanBeWaitedFor) {
    for (int type : {wf::kStageQuit, wf::kStagePlay}) {
        report::ReportWait wait = report::ReportEvent(&state_, type);
        EXPECT_TRUE(wait.Wait());
        // Ended means sent and answered: the host has taken the connection already.
        EXPECT_EQ(static_cast<std::size_t>(g_host->Accepted()), first_ + 1) << type;
        auto got = Next(1);
        ASSERT_EQ(got.size(), 1u) << type;
        EXPECT_NE(got[0].body.find(std::string("\"EventID\":\"") + wf::StageEventName(type) + "\""), std::string::npos);
    }
}

TEST_F(Reports, WaitingForAReportOfAHostThatNeverAnswersIsBounded) {
    // A held reply makes the host take the connection and never answer.
    ScriptedReply hold;
    hold.hold = true;
    g_host->Script({hold});
    report::ReportWait wait = report::ReportEvent(&state_, wf::kStageQuit);
    auto start = std::chrono::steady_clock::now();
    // A 300 ms wait returns false while the host is silent, and returns within 2 s.
    EXPECT_FALSE(wait.Wait(300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The report gives up on the silent host by itself, well within the final bound.
    EXPECT_TRUE(wait.Wait());
    EXPECT_LT(std::chrono::steady_clock::now() - start, report::kFinalReportWait);
    EXPECT_EQ(Next(1).size(), 1u);
}

TEST_F(Reports, NothingIsSentWithoutATaskOrWindow) {
    // A task whose state pointer is null.
    report::EventTask noWindow{nullptr, wf::kStageInstall, {}};
    // SendEventReport returns 0 for a null task or a task without state, and 1 when it sends. The
    // null startup call sends nothing.
    EXPECT_EQ(report::SendEventReport(nullptr), 0);
    EXPECT_EQ(report::SendEventReport(&noWindow), 0);
    report::SendStartupReport(nullptr, wf::kStageInit, "");
    report::EventTask task{&state_, wf::kStageInstall, {}};
    EXPECT_EQ(report::SendEventReport(&task), 1);
    EXPECT_EQ(Next(1).size(), 1u) << "only the report with a window was sent";
    // Next has moved first_ by one, so equality means exactly one connection was accepted in this
    // test.
    EXPECT_EQ(static_cast<std::size_t>(g_host->Accepted()), first_);
}

TEST(ReportEndpoint, IsTheReportHostsEventPath) {
    // The endpoint is plain http on the settings' reportHost, with the /mobile/event path.
    EXPECT_EQ(report::EventEndpoint(), "http://" + platform::CurrentSettings().reportHost + "/mobile/event");
}
