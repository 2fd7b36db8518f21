// The process-wide download cap, held by both engines against the publisher simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include "down/nn_down.h"
#include "tests/down/progress_window.h"
#include "tests/support/publisher_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::WriteFile;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMiB = 1024 * 1024;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class RateCap : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new testsupport::TempDir;
        content = new std::string(PatternBytes(24 * kMiB, 41));
        WriteFile(*root / "morvane.7z", *content);
        WriteFile(*root / "half.bin", content->substr(0, 12 * kMiB));
        testsupport::PublisherOptions options;
        options.root = root->path();
        publisher = new testsupport::PublisherProcess(options);
    }
    static void TearDownTestSuite() {
        delete publisher;
        delete content;
        delete root;
    }
    void TearDown() override { NN_SetMaxRate(0); }

    // One call of either engine for `path` into `target`: HTTPS for NN_Down_nn, plain HTTP for NN_Down_n1.
    static int Download(bool n1, const std::string& path, const testsupport::TempDir& target, int id) {
        const std::string urls = (n1 ? publisher->httpUrl(path) : publisher->httpsUrl(path)) + "\r\n";
        return n1 ? NN_Down_n1(urls.c_str(), target.str().c_str(), nullptr, id, 100)
                  : NN_Down_nn(urls.c_str(), target.str().c_str(), nullptr, id, 0);
    }
    // Seconds an engine takes for the 24 MiB file into a fresh folder (the file checked).
    static double Time(bool n1) {
        testsupport::TempDir target;
        const auto start = Clock::now();
        EXPECT_EQ(Download(n1, "/morvane.7z", target, 71), 1);
        const double seconds = SecondsSince(start);
        EXPECT_TRUE(ReadFile(target / "morvane.7z") == *content);
        return seconds;
    }

    static testsupport::TempDir* root;
    static std::string* content;
    static testsupport::PublisherProcess* publisher;
};

testsupport::TempDir* RateCap::root = nullptr;
std::string* RateCap::content = nullptr;
testsupport::PublisherProcess* RateCap::publisher = nullptr;

// 24 MiB at 2 MiB/s is 12 s from an empty budget; without the cap loopback is far quicker.
TEST_F(RateCap, TwoMiBPerSecondHoldsTwentyFourMiBToAboutTwelveSecondsInBothEngines) {
    const double freeNn = Time(false);
    const double freeN1 = Time(true);
    NN_SetMaxRate(2 * kMiB);
    EXPECT_EQ(NN_MaxRate(), 2 * kMiB);
    const double cappedNn = Time(false);
    const double cappedN1 = Time(true);
    std::printf("NN_Down_nn %.2f s capped, %.2f s uncapped; NN_Down_n1 %.2f s capped, %.2f s uncapped\n", cappedNn,
                freeNn, cappedN1, freeN1);
    EXPECT_GE(cappedNn, 11.0);
    EXPECT_LE(cappedNn, 14.0);
    EXPECT_GE(cappedN1, 11.0);
    EXPECT_LE(cappedN1, 14.0);
    EXPECT_LT(freeNn * 3, cappedNn) << "uncapped " << freeNn << " s";
    EXPECT_LT(freeN1 * 3, cappedN1) << "uncapped " << freeN1 << " s";
}

// Two engines at once share one budget: 12 MiB each at 4 MiB/s together take about 6 s, where
// a cap per transfer would let them end in about 3.
TEST_F(RateCap, BothEnginesRunningTogetherShareOneBudget) {
    NN_SetMaxRate(4 * kMiB);
    testsupport::TempDir nnTarget, n1Target;
    const auto start = Clock::now();
    auto nn = std::async(std::launch::async, [&] { return Download(false, "/half.bin", nnTarget, 73); });
    auto n1 = std::async(std::launch::async, [&] { return Download(true, "/half.bin", n1Target, 74); });
    EXPECT_EQ(nn.get(), 1);
    EXPECT_EQ(n1.get(), 1);
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 5.5);
    EXPECT_LE(seconds, 7.5);
    EXPECT_TRUE(ReadFile(nnTarget / "half.bin") == content->substr(0, 12 * kMiB));
    EXPECT_TRUE(ReadFile(n1Target / "half.bin") == content->substr(0, 12 * kMiB));
}

// A throttled transfer ends promptly when stopped: its waits look at the stop flags.
TEST_F(RateCap, AStopEndsThrottledDownloadsPromptly) {
    NN_SetMaxRate(256 * 1024);
    testsupport::TempDir nnTarget, n1Target;
    auto nn = std::async(std::launch::async, [&] { return Download(false, "/morvane.7z", nnTarget, 75); });
    auto n1 = std::async(std::launch::async, [&] { return Download(true, "/morvane.7z", n1Target, 76); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto stop = Clock::now();
    EXPECT_EQ(NN_Stop(75), 1);
    EXPECT_EQ(NN_Stop(76), 1);
    EXPECT_EQ(nn.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(n1.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_LT(SecondsSince(stop), 1.5);
    EXPECT_NE(nn.get(), 1);
    EXPECT_NE(n1.get(), 1);
}

// Under a cap the window hears of the bytes as they arrive: what it was last told never lags
// what is on disk by much more than one second of the cap, and it is told at least twice a second.
TEST_F(RateCap, ProgressFollowsTheBytesUnderACap) {
    constexpr std::int64_t kCap = 200 * 1024;
    NN_SetMaxRate(kCap);
    testsupport::TempDir target;
    downtest::ProgressWindow window;
    const std::string urls = publisher->httpsUrl("/half.bin") + "\r\n";
    auto run = std::async(std::launch::async,
                          [&] { return NN_Down_nn(urls.c_str(), target.str().c_str(), window.handle(), 77, 0); });
    std::int64_t worstLag = 0;
    std::int64_t onDisk = 0;
    for (int sample = 0; sample < 50; ++sample) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::error_code error;
        const auto size = fs::file_size(target / "half.bin.kv!", error);
        if (error) continue;
        onDisk = static_cast<std::int64_t>(size);
        std::int64_t told = 0;
        for (const auto& [path, r] : window.Reports()) {
            if (!r.bytes.empty()) told = std::max(told, r.bytes.back());
        }
        worstLag = std::max(worstLag, onDisk - told);
    }
    std::size_t reports = 0;
    for (const auto& [path, r] : window.Reports()) reports += r.bytes.size();
    EXPECT_EQ(NN_Stop(77), 1);
    EXPECT_NE(run.get(), 1);
    EXPECT_GT(onDisk, 3 * kCap) << "the transfer ran";
    EXPECT_LE(worstLag, kCap + kCap / 4) << "bytes on disk the window was not told of";
    EXPECT_GE(reports, 9u) << "reports in five seconds";
}

}  // namespace
