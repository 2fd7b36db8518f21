// Reports as the publisher simulator's analytics endpoint logs them. Its HTTP library keeps the
// headers sorted by name and drops the token line (it ends in a bare line feed), so the token
// itself is checked byte for byte in report_send_test.cpp.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>

#include "report/event_report.h"
#include "report/identity.h"
#include "tests/support/publisher_process.h"
#include "tests/support/temp_dir.h"
#include "status/status_file.h"

using testsupport::LoggedEvent;
using testsupport::PublisherProcess;
using testsupport::TempDir;
namespace wf = workflow;

namespace {

// Set by AnalyticsHost for the whole run; each test asserts it is non-null before relying on the
// publisher.
PublisherProcess* g_publisher = nullptr;
// Log file where the publisher records each report it receives, read back through ReadEventLog.
std::filesystem::path g_log;

class AnalyticsHost : public ::testing::Environment {
public:
    // Starts one publisher for all tests and points MORVANE_REPORT_HOST at its HTTP port, so every
    // report goes to it.
    void SetUp() override {
        g_log = root_.path() / "events.log";
        publisher_ =
            std::make_unique<PublisherProcess>(testsupport::PublisherOptions{root_.path(), {}, "server", g_log});
        ::setenv("MORVANE_REPORT_HOST", ("127.0.0.1:" + std::to_string(publisher_->httpPort())).c_str(), 1);
        g_publisher = publisher_.get();
    }
    void TearDown() override {
        g_publisher = nullptr;
        publisher_.reset();
    }

private:
    TempDir root_;
    std::unique_ptr<PublisherProcess> publisher_;
};

// Registering during static initialisation makes gtest run SetUp before the first test and
// TearDown after the last.
const auto* const kHost = ::testing::AddGlobalTestEnvironment(new AnalyticsHost);

// The head every report has in the log.
std::string LoggedHead(std::size_t bodySize) {
    // Content-Length is one more than the body size, so a 100-byte body, line feed included, logs
    // "Content-Length: 101". The headers appear in the sorted order the publisher logs.
    return "POST /mobile/event HTTP/1.1\r\nAccept: */*\r\nConnection: Keep-Alive\r\nContent-Length: " +
           std::to_string(bodySize + 1) + "\r\nContent-Type: application/json;charset=utf-8\r\nHost: 127.0.0.1\r\n\r\n";
}

// What the endpoint reads of a body: the extra CRLF, then the body without its line feed.
std::string LoggedBody(const std::string& body) {
    // The endpoint reads Content-Length bytes starting at the extra CRLF: 2 + (size − 1) = size +
    // 1. So "{...}\n" is logged as "\r\n{...}" without its final byte.
    return "\r\n" + body.substr(0, body.size() - 1);
}

class PublisherReports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(g_publisher, nullptr);
        // The publisher and its log are shared by all tests, so the count of reports already
        // logged is recorded here; Next then returns only newer entries.
        seen_ = testsupport::ReadEventLog(g_log).size();
        ASSERT_TRUE(wf::SetStatusFolder(dir_.str()));
        ASSERT_TRUE(wf::CreateStatusTemplate());
    }
    void TearDown() override { wf::SetStatusFolder(""); }

    // The next `count` logged reports, waiting up to 10 s for them.
    std::vector<LoggedEvent> Next(std::size_t count) {
        std::vector<LoggedEvent> events;
        // Polls the log up to 200 times at 50 ms intervals, stopping once count new entries are
        // present.
        for (int i = 0; i < 200; ++i) {
            events = testsupport::ReadEventLog(g_log);
            if (events.size() >= seen_ + count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // min guards against a log shorter than seen_, giving an empty list instead of an
        // out-of-range start.
        std::vector<LoggedEvent> fresh(events.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, events.size())),
                                       events.end());
        EXPECT_EQ(fresh.size(), count);
        // seen_ advances by what was returned, even when short, so later calls never return the
        // same entries again.
        seen_ += fresh.size();
        return fresh;
    }
    void ExpectReport(const LoggedEvent& event, const std::string& eventId, const std::string& value) {
        const std::string body = "{\"DeviceID\":\"" + report::GetDeviceId() + "\",\"EventID\":\"" + eventId +
                                 "\",\"EventValue\":{" + value + "}}\n";
        EXPECT_EQ(event.head, LoggedHead(body.size()));
        EXPECT_EQ(event.body, LoggedBody(body));
    }

    TempDir dir_;
    report::ReportState state_;
    std::size_t seen_ = 0;
};

}  // namespace

TEST_F(PublisherReports, ErrorReportWithoutErrorType) {
    // The empty error type is sent as "0", and speed 12 as "12KB/S".
    wf::WriteStageSection(wf::kStageError, {"1.0.3", 40, 0, 12, "00:03:00", "", ""});
    report::ReportEvent(&state_, wf::kStageError);
    auto events = Next(1);
    ASSERT_EQ(events.size(), 1u);
    ExpectReport(events[0], "Error",
                 "\"averagespeed\":\"12KB/S\",\"channelid\":\"0\",\"downloaded\":\"40%\",\"errortype\":\"0\","
                 "\"morvaneextracted\":\"0%\",\"time\":\"00:03:00\",\"version\":\"1.0.3\"");
}

TEST_F(PublisherReports, DownloadedReportWithAndWithoutCdn) {
    state_.osName = "Linux_Debian_12";
    state_.channelId.Set("ORV0001");
    wf::WriteStageSection(wf::kStageDownloaded, {"1.0.3", 1, 0, 95, "00:00:07", "", ""});
    report::ReportEvent(&state_, wf::kStageDownloaded);
    // Each report is collected before the section is rewritten, so the two reports are checked one
    // at a time.
    auto without = Next(1);
    wf::WriteStageSection(wf::kStageDownloaded, {"1.0.3", 30, 0, 120, "00:01:07", "", "1"});
    report::ReportEvent(&state_, wf::kStageDownloaded);
    auto with = Next(1);
    ASSERT_EQ(without.size(), 1u);
    ASSERT_EQ(with.size(), 1u);
    ExpectReport(
        without[0], "Downloaded",
        "\"averagespeed\":\"95KB/S\",\"channelid\":\"ORV0001\",\"downloaded\":\"1%\",\"morvaneextracted\":\"0%\","
        "\"os\":\"Linux_Debian_12\",\"time\":\"00:00:07\",\"version\":\"1.0.3\"");
    ExpectReport(with[0], "Downloaded",
                 "\"CDN\":\"1\",\"averagespeed\":\"120KB/S\",\"channelid\":\"ORV0001\",\"downloaded\":\"30%\","
                 "\"morvaneextracted\":\"0%\",\"os\":\"Linux_Debian_12\",\"time\":\"00:01:07\",\"version\":\"1.0.3\"");
}

TEST_F(PublisherReports, StartupReport) {
    report::SendStartupReport(&state_, wf::kStageInit, "");
    auto events = Next(1);
    ASSERT_EQ(events.size(), 1u);
    ExpectReport(events[0], "LaunchDler",
                 "\"averagespeed\":\"0KB/S\",\"downloaded\":\"0%\",\"morvaneextracted\":\"0%\",\"time\":\"00:00:00\"");
}

TEST_F(PublisherReports, TwoReportsStartedBackToBackEachCarryTheirOwnType) {
    report::ReportEvent(&state_, wf::kStageCheckStatus);
    report::ReportEvent(&state_, wf::kStageFinish);
    std::multiset<std::string> ids;
    // The two reports may be logged in either order, so a multiset compares only which event ids
    // arrived.
    for (const LoggedEvent& event : Next(2)) {
        Json::Value body;
        ASSERT_TRUE(Json::Reader().parse(event.body, body)) << event.body;
        ids.insert(body["EventID"].asString());
    }
    EXPECT_EQ(ids, (std::multiset<std::string>{"Md5Check", "Ready2Play"}));
}

TEST_F(PublisherReports, DeviceIdIsTheSameInEveryReport) {
    for (int type : {wf::kStageInstall, wf::kStagePause, wf::kStageContinue}) {
        // Waiting on each returned handle sends the reports one after another.
        report::ReportEvent(&state_, type).Wait();
    }
    report::ReportEvent(&state_, wf::kStageQuit).Wait();
    std::set<std::string> ids;
    for (const LoggedEvent& event : Next(4)) {
        Json::Value body;
        ASSERT_TRUE(Json::Reader().parse(event.body, body)) << event.body;
        ids.insert(body["DeviceID"].asString());
    }
    // A one-element set means all four reports carried the same DeviceID, equal to this process's.
    EXPECT_EQ(ids, std::set<std::string>{report::GetDeviceId()});
}
