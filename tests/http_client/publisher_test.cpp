// The plain HTTP client against the publisher simulator and its fault switches.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "down/net/http_client.h"
#include "tests/http_client/fetch_kit.h"
#include "tests/support/log_capture.h"
#include "tests/support/publisher_process.h"
#include "tests/support/temp_dir.h"

using httptest::Fetched;
using httptest::FetchText;
using httptest::Times;
using testsupport::LogCapture;
using testsupport::PublisherProcess;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace net = down::net;

namespace {

const std::string kVersion = "1.0.3.2024-05-17\r\nxy";  // 20 bytes

class Publisher : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new TempDir;
        WriteFile(*root_ / "version.dat", kVersion);
        WriteFile(*root_ / "big.dat", testsupport::PatternBytes(300));
        WriteFile(*root_ / "r6", "never reached");
        server_ = new PublisherProcess({root_->path(), {}, "server", *root_ / "events.log"});
    }
    static void TearDownTestSuite() {
        delete server_;
        delete root_;
    }
    void SetUp() override { server_->ClearFaults(); }
    static std::string Url(const std::string& path) { return server_->httpUrl(path); }

    static TempDir* root_;
    static PublisherProcess* server_;
};

TempDir* Publisher::root_ = nullptr;
PublisherProcess* Publisher::server_ = nullptr;

}  // namespace

TEST_F(Publisher, SizeOfServedFiles) {
    LogCapture log;
    EXPECT_EQ(net::HttpRemoteSize(Url("/version.dat"), nullptr), 20);
    EXPECT_EQ(net::HttpRemoteSize(Url("/big.dat"), nullptr), 300);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(Publisher, RedirectIsFollowedOnTheNextPass) {
    LogCapture log;
    server_->SetFault("/old/version.dat", "redirect=" + Url("/version.dat"));
    EXPECT_EQ(net::HttpRemoteSize(Url("/old/version.dat"), nullptr), 20);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Jmp\n"});
}

TEST_F(Publisher, FiveRedirectsInARowEndWithNoHttp6) {
    LogCapture log;
    for (int i = 1; i <= 5; ++i) {
        server_->SetFault("/r" + std::to_string(i), "redirect=" + Url("/r" + std::to_string(i + 1)));
    }
    EXPECT_EQ(net::HttpRemoteSize(Url("/r1"), nullptr), -1);
    EXPECT_EQ(log.Lines(), Times("Jmp\n", 5, "no http 6\n"));
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(server_->RequestCount("/r" + std::to_string(i)), 1) << i;
    EXPECT_EQ(server_->RequestCount("/r6"), 0);
}

TEST_F(Publisher, AnswerWithoutContentLengthTriesEveryPass) {
    LogCapture log;
    server_->SetFault("/version.dat", "nolength");
    const int before = server_->RequestCount("/version.dat");
    EXPECT_EQ(net::HttpRemoteSize(Url("/version.dat"), nullptr), -1);
    EXPECT_EQ(log.Lines(), Times("no http 4\n", 5, "no http 6\n"));
    EXPECT_EQ(server_->RequestCount("/version.dat") - before, 5);
}

TEST_F(Publisher, NotFoundTriesEveryPass) {
    LogCapture log;
    server_->SetFault("/version.dat", "404");
    EXPECT_EQ(net::HttpRemoteSize(Url("/version.dat"), nullptr), -1);
    EXPECT_EQ(log.Lines(), Times("no http 6\n", 1));
}

TEST_F(Publisher, TextFetchCopiesExactlyTwentyBytes) {
    LogCapture quiet;
    Fetched f = FetchText(Url("/version.dat"));
    EXPECT_EQ(f.result, down::net::TextFetch::kFetched);
    EXPECT_EQ(f.length, 20u);
    EXPECT_EQ(std::string(f.buffer.data(), 20), kVersion);
    EXPECT_EQ(f.buffer[20], '#') << "no terminator is written";
}

TEST_F(Publisher, TextFetchFollowsARedirect) {
    LogCapture quiet;
    server_->SetFault("/old/version.dat", "redirect=" + Url("/version.dat"));
    Fetched f = FetchText(Url("/old/version.dat"));
    EXPECT_EQ(f.result, down::net::TextFetch::kFetched);
    EXPECT_EQ(std::string(f.buffer.data(), f.length), kVersion);
}

TEST_F(Publisher, TextFetchFailuresLeaveTheBufferAlone) {
    struct Case {
        const char* path;
        const char* fault;
    } cases[] = {
        {"/big.dat", ""},                    // longer than the buffer
        {"/version.dat", "wronglength=40"},  // announces more than it sends
        {"/version.dat", "close=10"},        // ends half way
        {"/version.dat", "nolength"},
        {"/version.dat", "404"},
        {"/version.dat", "stall=10"},  // stops sending: given up after the receive time-out
    };
    for (const Case& c : cases) {
        LogCapture quiet;
        server_->ClearFaults();
        if (*c.fault) server_->SetFault(c.path, c.fault);
        auto start = std::chrono::steady_clock::now();
        Fetched f = FetchText(Url(c.path));
        EXPECT_NE(f.result, down::net::TextFetch::kFetched) << c.fault;
        if (std::string(c.fault) == "404") {
            EXPECT_EQ(f.result, down::net::TextFetch::kNotFound);
        }
        EXPECT_EQ(f.length, 999u) << c.fault;
        EXPECT_EQ(std::string(f.buffer.data(), f.buffer.size()), std::string(260, '#')) << c.fault;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.fault;
    }
}

TEST_F(Publisher, PostReachesTheEventLogAndTheLimitHolds) {
    const auto log = *root_ / "events.log";
    const std::size_t before = testsupport::ReadEventLog(log).size();
    const std::string body = "{\"EventID\":\"Install\"}\n";
    EXPECT_EQ(net::HttpSendOnce(Url("/mobile/event"), "", nullptr, false, body), net::SendResult::kAnswered);
    EXPECT_EQ(net::HttpSendOnce(Url("/mobile/event"), "", nullptr, false, std::string(4000, 'x')),
              net::SendResult::kNotSent);
    auto events = testsupport::ReadEventLog(log);
    ASSERT_EQ(events.size(), before + 1) << "the request over 4095 bytes is not sent";
    // The server reads Content-Length bytes: the extra CRLF and the body without its line feed.
    EXPECT_EQ(events.back().body, "\r\n" + body.substr(0, body.size() - 1));
    EXPECT_EQ(events.back().head.rfind("POST /mobile/event HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(events.back().head.find("Content-Length: " + std::to_string(body.size() + 1) + "\r\n"),
              std::string::npos);
}
