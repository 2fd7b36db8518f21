// Stopping running downloads by id and all at once; the server trickles its bytes so that a
// download is sure to be running when it is stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "down/down_api.h"
#include "tests/down/nginx_server.h"
#include "tests/down/progress_window.h"
#include "tests/support/log_capture.h"
#include "tests/support/publisher_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StopDownload : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a.vpk", "b.vpk", "c.vpk"}) {
            testsupport::WriteFile(www / name, testsupport::PatternBytes(8 << 20));
        }
        const fs::path& certs = testsupport::TestCertDir();
        server = std::make_unique<downtest::NginxServer>(
            downtest::NginxOptions{www.path(), certs / "server.pem", certs / "server.key", "limit_rate 64k;"});
    }

    // Starts a download of one slow file on a thread of its own and waits until bytes flow.
    std::future<int> StartSlow(const std::string& name, int id, downtest::ProgressWindow& window,
                               const testsupport::TempDir& folder) {
        std::string urls = server->Url("/" + name) + "\r\n";
        std::string dir = folder.str();
        void* handle = window.handle();
        auto running = std::async(std::launch::async, [=] {
            return static_cast<int>(NN_Down_nn(urls.c_str(), dir.c_str(), handle, id, 500));
        });
        EXPECT_TRUE(window.WaitForBytes(1, 20000)) << name;
        return running;
    }

    testsupport::TempDir www;
    std::unique_ptr<downtest::NginxServer> server;
};

bool Running(std::future<int>& f) {
    return f.wait_for(0ms) == std::future_status::timeout;
}

TEST_F(StopDownload, NNStopReturnsOnlyAfterTheRunEndedWhichThenGivesMinus199) {
    testsupport::TempDir target;
    downtest::ProgressWindow window;
    testsupport::LogCapture log;
    auto running = StartSlow("a.vpk", 31, window, target);
    ASSERT_TRUE(Running(running));
    EXPECT_EQ(NN_Stop(31), 1);
    // The run is over by now: its result is at hand at once.
    ASSERT_EQ(running.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(running.get(), -199);
    EXPECT_FALSE(fs::exists(target / "a.vpk"));
    if (fs::exists(target / "a.vpk.kv!")) {
        EXPECT_GT(fs::file_size(target / "a.vpk.kv!"), 0u);  // kept only with bytes to resume
    }
    EXPECT_EQ(log.Count("NN_Stop in --> id: 31"), 1);
    EXPECT_EQ(log.Count("NN_stop out <-- id: 31"), 1);
    EXPECT_EQ(log.Count("NN_nn out <-- id: 31, exit: -199"), 1);
    // The stopped file resumes where it stopped.
    EXPECT_GT(fs::file_size(target / "a.vpk.kv!"), 0u);
}

TEST_F(StopDownload, NewStopStopsEveryTask) {
    testsupport::TempDir t1, t2;
    downtest::ProgressWindow w1, w2;
    auto first = StartSlow("a.vpk", 41, w1, t1);
    auto second = StartSlow("b.vpk", 42, w2, t2);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(New_Stop(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(first.get(), -199);
    EXPECT_EQ(second.get(), -199);
}

TEST_F(StopDownload, OfTwoTasksWithOneIdOnlyTheFirstIsStopped) {
    testsupport::TempDir t1, t2;
    downtest::ProgressWindow w1, w2;
    auto first = StartSlow("a.vpk", 51, w1, t1);
    auto second = StartSlow("b.vpk", 51, w2, t2);
    EXPECT_EQ(NN_Stop(51), 1);
    ASSERT_EQ(first.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(first.get(), -199);
    // The second goes on: it still receives bytes.
    const auto before = w2.Reports().begin()->second.bytes.back();
    EXPECT_TRUE(w2.WaitForBytes(before + 1, 10000));
    EXPECT_TRUE(Running(second));
    EXPECT_EQ(NN_Stop(51), 1);
    ASSERT_EQ(second.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(second.get(), -199);
}

TEST_F(StopDownload, EveryFileOfAStoppedCallEndsAndNoneIsPromoted) {
    testsupport::TempDir target;
    downtest::ProgressWindow window;
    const std::string urls = server->Url("/a.vpk") + "\r\n" + server->Url("/b.vpk") + "\r\n" + server->Url("/c.vpk");
    const std::string dir = target.str();
    void* handle = window.handle();
    auto running = std::async(std::launch::async, [&] { return NN_Down_nn(urls.c_str(), dir.c_str(), handle, 61, 0); });
    ASSERT_TRUE(window.WaitForBytes(1, 20000));
    EXPECT_EQ(NN_Stop(61), 1);
    ASSERT_EQ(running.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(running.get(), -199);
    // What a transfer received stays for the next call to resume; one that got nothing leaves nothing.
    int kept = 0;
    for (const char* name : {"a.vpk", "b.vpk", "c.vpk"}) {
        EXPECT_FALSE(fs::exists(target / name)) << name;
        const fs::path temp = target / (std::string(name) + ".kv!");
        if (fs::exists(temp)) {
            EXPECT_GT(fs::file_size(temp), 0u) << name;
            ++kept;
        }
    }
    EXPECT_GE(kept, 1);
}

TEST_F(StopDownload, ARunThatCannotCreateALaterFileStopsTheTransfersItStarted) {
    testsupport::TempDir target;
    // A folder where the second temporary file should go: it cannot be created.
    fs::create_directories(target / "b.vpk.kv!");
    testsupport::LogCapture log;
    const std::string urls = server->Url("/a.vpk") + "\r\n" + server->Url("/b.vpk") + "\r\n";
    const auto start = std::chrono::steady_clock::now();
    // At 64 KiB/s the first file would take minutes; the run must not wait for it.
    EXPECT_EQ(NN_Down_nn(urls.c_str(), target.str().c_str(), nullptr, 62, 500), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(log.Count("CreateFile error: 21\n"), 1);
    EXPECT_FALSE(fs::exists(target / "a.vpk"));
    if (fs::exists(target / "a.vpk.kv!")) {
        EXPECT_GT(fs::file_size(target / "a.vpk.kv!"), 0u);  // kept only with bytes to resume
    }
}

}  // namespace
