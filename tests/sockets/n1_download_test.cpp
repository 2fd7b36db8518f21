// NN_Down_n1 against several publisher simulators on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "down/nn_down.h"
#include "down/segment_log.h"
#include "platform/message_target.h"
#include "tests/down/nginx_server.h"
#include "tests/sockets/mirrors.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using socketstest::Mirrors;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr std::size_t kSize = 1000000;

class ThreeMirrors : public ::testing::Test {
protected:
    void SetUp() override {
        content = PatternBytes(kSize, 31);
        WriteFile(mirrors.root() / "big.bin", content);
    }
    int Download(const std::string& urls, int id = 5) {
        return NN_Down_n1(urls.c_str(), target.str().c_str(), nullptr, id, 100);
    }
    fs::path File() const { return target / "big.bin"; }
    fs::path Log() const { return target / "big.bin.dat"; }
    // A segment log of three complete parts, one per mirror.
    void WriteCompleteLog() {
        down::PartList parts;
        for (int i = 0; i < 3; ++i) {
            auto part = std::make_unique<down::DownPart>();
            part->activeMark = 0;
            part->sourceType = 1;
            part->host = "127.0.0.1";
            part->port = mirrors[i].httpPort();
            part->path = "/big.bin";
            part->start = i * 333333;
            part->length = i == 2 ? 333334 : 333333;
            part->done = part->length;
            parts.push_back(std::move(part));
        }
        ASSERT_TRUE(down::createlog(File().string(), parts, 3));
        down::CloseSegmentLog(parts);
    }

    Mirrors mirrors{3};
    TempDir target;
    std::string content;
    testsupport::LogCapture log;
};

TEST_F(ThreeMirrors, EachMirrorFetchesItsThirdAndTheFileMatches) {
    ASSERT_EQ(Download(mirrors.List("/big.bin")), 1);
    EXPECT_EQ(ReadFile(File()), content);
    EXPECT_FALSE(fs::exists(Log())) << "the segment log goes once the file is complete";
    EXPECT_EQ(mirrors[0].LastRange("/big.bin"), "bytes=0-333332");
    EXPECT_EQ(mirrors[1].LastRange("/big.bin"), "bytes=333333-666665");
    EXPECT_EQ(mirrors[2].LastRange("/big.bin"), "bytes=666666-999999");
    EXPECT_TRUE(log.Has("quit\n"));
}

TEST_F(ThreeMirrors, AMirrorOfAnotherSizeIsDropped) {
    Mirrors odd(1);
    WriteFile(odd.root() / "big.bin", content.substr(0, kSize - 1));
    const std::string oddUrl = odd.Url(0, "/big.bin");
    ASSERT_EQ(Download(mirrors.Url(0, "/big.bin") + "\r\n" + mirrors.Url(1, "/big.bin") + "\r\n" + oddUrl + "\r\n"), 1);
    EXPECT_TRUE(log.Has("size equal fail: " + oddUrl));
    EXPECT_EQ(odd[0].LastRange("/big.bin"), "");
    EXPECT_EQ(mirrors[0].LastRange("/big.bin"), "bytes=0-499999");
    EXPECT_EQ(mirrors[1].LastRange("/big.bin"), "bytes=500000-999999");
    EXPECT_EQ(ReadFile(File()), content);
}

TEST_F(ThreeMirrors, AnInterruptedRunResumesEveryPartWhereItStopped) {
    for (int i = 0; i < 3; ++i) mirrors[i].SetFault("/big.bin", "stall=100000");
    auto run = std::async(std::launch::async, [&] { return Download(mirrors.List("/big.bin"), 77); });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(NN_Stop(77), 1);
    ASSERT_EQ(run.get(), 0);
    ASSERT_TRUE(fs::exists(Log()));

    down::PartList parts;
    int count = 0;
    ASSERT_TRUE(down::loadlog(File().string(), &parts, &count));
    down::CloseSegmentLog(parts);
    ASSERT_EQ(count, 3);
    for (int i = 0; i < 3; ++i) {
        mirrors[i].ClearFaults();
        EXPECT_EQ(parts[i]->done.load(), 100000) << i;
    }
    ASSERT_EQ(Download(mirrors.List("/big.bin")), 1);
    EXPECT_TRUE(log.Has("loadlog"));
    EXPECT_EQ(mirrors[0].LastRange("/big.bin"), "bytes=100000-333332");
    EXPECT_EQ(mirrors[1].LastRange("/big.bin"), "bytes=433333-666665");
    EXPECT_EQ(mirrors[2].LastRange("/big.bin"), "bytes=766666-999999");
    EXPECT_EQ(ReadFile(File()), content);
    EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(ThreeMirrors, AFinishedFileWithItsLogIsDoneAtOnce) {
    ASSERT_EQ(Download(mirrors.List("/big.bin")), 1);
    // A log left by a run that ended between its last write and the clean-up.
    ASSERT_NO_FATAL_FAILURE(WriteCompleteLog());
    const int before = mirrors[0].RequestCount("/big.bin");
    ASSERT_EQ(Download(mirrors.List("/big.bin")), 1);
    EXPECT_TRUE(log.Has("has down\n"));
    EXPECT_EQ(mirrors[0].RequestCount("/big.bin"), before + 1) << "only the size query";
    EXPECT_EQ(ReadFile(File()), content);
}

TEST_F(ThreeMirrors, AThrottledMirrorsPartIsTakenOverByAFastOne) {
    mirrors[2].SetFault("/big.bin", "rate=20000");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Download(mirrors.List("/big.bin")), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(14)) << "at 20 kB/s it would take 16 s";
    EXPECT_EQ(ReadFile(File()), content);
    EXPECT_TRUE(log.Has("re: 2"));
    // A fast mirror was asked for the rest of the third part.
    const std::string r0 = mirrors[0].LastRange("/big.bin"), r1 = mirrors[1].LastRange("/big.bin");
    const bool takenOver = r0.ends_with("-999999") || r1.ends_with("-999999");
    EXPECT_TRUE(takenOver) << r0 << " / " << r1;
}

TEST_F(ThreeMirrors, HostileLogIsIgnoredAndTheRunStartsAfresh) {
    std::string hostile = ReadFile(testsupport::SourceDir() / "tests/sockets/golden/three_parts.dat");
    hostile[4] = '\xff';  // a count no file could hold
    WriteFile(Log(), hostile);
    ASSERT_EQ(Download(mirrors.List("/big.bin")), 1);
    EXPECT_EQ(ReadFile(File()), content);
    EXPECT_EQ(mirrors[0].LastRange("/big.bin"), "bytes=0-333332");
}

TEST_F(ThreeMirrors, ALogThatDoesNotFitTheFileIsNotBelieved) {
    // A log that claims every part complete, for a file that is not there.
    ASSERT_NO_FATAL_FAILURE(WriteCompleteLog());
    ASSERT_EQ(Download(mirrors.List("/big.bin")), 1);
    EXPECT_FALSE(log.Has("has down\n"));
    EXPECT_EQ(ReadFile(File()), content);
}

TEST_F(ThreeMirrors, AnOlderLargerFileWithoutLogIsReplacedWhole) {
    WriteFile(File(), PatternBytes(kSize + 5000, 99));
    ASSERT_EQ(Download(mirrors.List("/big.bin")), 1);
    EXPECT_EQ(ReadFile(File()), content);
}

TEST_F(ThreeMirrors, AnExistingFileIsKeptUntilWrittenAndLockedAgainstASecondCall) {
    const std::string older = PatternBytes(kSize, 5);
    WriteFile(File(), older);
    for (int i = 0; i < 3; ++i) mirrors[i].SetFault("/big.bin", "stall=0");
    auto run = std::async(std::launch::async, [&] { return Download(mirrors.List("/big.bin"), 78); });
    std::this_thread::sleep_for(std::chrono::seconds(2));

    const int asked = mirrors[0].RequestCount("/big.bin");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Download(mirrors.List("/big.bin"), 79), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "no waiting for the first call";
    EXPECT_TRUE(log.Has("file in use: " + File().string() + "\n"));
    EXPECT_EQ(mirrors[0].RequestCount("/big.bin"), asked) << "refused before asking any mirror";

    EXPECT_EQ(NN_Stop(78), 1);
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(ReadFile(File()), older) << "a stop before any byte leaves the file as it was";

    for (int i = 0; i < 3; ++i) mirrors[i].ClearFaults();
    ASSERT_EQ(Download(mirrors.List("/big.bin")), 1) << "the lock goes with the call that held it";
    EXPECT_EQ(ReadFile(File()), content);
}

TEST_F(ThreeMirrors, ALinkInPlaceOfTheTargetIsNotFollowed) {
    TempDir elsewhere;
    WriteFile(elsewhere / "decoy", "the player's file");
    fs::create_symlink(elsewhere / "decoy", File());
    EXPECT_EQ(Download(mirrors.List("/big.bin")), 0);
    EXPECT_TRUE(log.Has("CreateFile error: 40\n"));  // ELOOP
    EXPECT_EQ(ReadFile(elsewhere / "decoy"), "the player's file");
}

TEST_F(ThreeMirrors, AServerIgnoringRangesNeverWritesOutsideThePart) {
    mirrors[0].SetFault("/big.bin", "norange");  // sends the whole file to the first part
    ASSERT_EQ(Download(mirrors.List("/big.bin")), 1);
    EXPECT_EQ(ReadFile(File()), content);
}

TEST_F(ThreeMirrors, AMirrorWhoseBytesAreNotTheRangeAskedForIsDropped) {
    // The third mirror answers the size query truthfully, then every range with a bad answer.
    const std::string third = "Content-Length: 333334\r\n";
    const struct {
        const char* name;
        std::string answer;
    } cases[] = {
        {"206 without Content-Range", "HTTP/1.1 206 Partial Content\r\n" + third + "\r\n" + content.substr(0, 333334)},
        {"206 from another offset", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-333333/1000000\r\n" +
                                        third + "\r\n" + content.substr(0, 333334)},
        {"gzip-encoded", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 666666-999999/1000000\r\n"
                         "Content-Encoding: gzip\r\n" +
                             third + "\r\n" + PatternBytes(333334, 77)},
    };
    for (const auto& c : cases) {
        testsupport::ScriptedReply size{"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n"};
        testsupport::ScriptedReply bad{c.answer};
        size.closeAfterReply = bad.closeAfterReply = true;
        testsupport::ScriptedServer odd({size, bad});
        fs::remove(File());
        testsupport::LogCapture seen;
        const std::string urls =
            mirrors.Url(0, "/big.bin") + "\r\n" + mirrors.Url(1, "/big.bin") + "\r\n" + odd.Url("/big.bin") + "\r\n";
        ASSERT_EQ(Download(urls), 1) << c.name;
        EXPECT_EQ(ReadFile(File()), content) << c.name;
        EXPECT_TRUE(seen.Has("http ack fail")) << c.name;
        EXPECT_TRUE(seen.Has("re: 2")) << c.name << ": its part went to a mirror that answers well";
        EXPECT_GE(odd.Accepted(), 2) << c.name;
    }
}

TEST_F(ThreeMirrors, NginxServesOneOfTheMirrors) {
    downtest::NginxOptions options;
    options.root = mirrors.root();
    downtest::NginxServer nginx(options);
    const std::string urls =
        mirrors.Url(0, "/big.bin") + "\r\n" + mirrors.Url(1, "/big.bin") + "\r\n" + nginx.Url("/big.bin") + "\r\n";
    ASSERT_EQ(Download(urls), 1);
    EXPECT_EQ(ReadFile(File()), content);
    bool askedForItsPart = false;
    for (const auto& request : nginx.Requests("/big.bin")) {
        askedForItsPart = askedForItsPart || (request.range == "bytes=666666-999999" && request.status == 206);
    }
    EXPECT_TRUE(askedForItsPart);
}

TEST_F(ThreeMirrors, AWindowHearsProgressAndOwnsTheFinalReport) {
    std::vector<ProgressInfo> running;
    ProgressInfo final{};
    int finals = 0;
    platform::LoopTarget window([&](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
        if (message != WM_DOWN_PROGRESS) return std::intptr_t{0};
        auto* info = reinterpret_cast<ProgressInfo*>(wParam);
        if (lParam == 0) {
            final = *info;
            ++finals;
            std::free(info);
        } else {
            EXPECT_EQ(lParam, 999);
            running.push_back(*info);
        }
        return std::intptr_t{0};
    });
    for (int i = 0; i < 3; ++i) mirrors[i].SetFault("/big.bin", "rate=400000");
    const std::string urls = mirrors.List("/big.bin");
    auto run = std::async(std::launch::async, [&] {
        return NN_Down_n1(urls.c_str(), target.str().c_str(), static_cast<platform::WindowHandle>(&window), 8, 50);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    window.RunUntil([&] { return finals > 0 || std::chrono::steady_clock::now() > until; });
    ASSERT_EQ(run.get(), 1);
    ASSERT_EQ(finals, 1);
    EXPECT_EQ(final.running, 0);
    EXPECT_EQ(final.percent, 100);
    EXPECT_EQ(final.downloaded, static_cast<std::int64_t>(kSize));
    EXPECT_EQ(final.taskId, 8);
    ASSERT_GE(running.size(), 2u);
    for (std::size_t i = 0; i < running.size(); ++i) {
        EXPECT_EQ(running[i].running, 1);
        EXPECT_EQ(running[i].total, static_cast<std::int64_t>(kSize));
        if (i > 0) {
            EXPECT_GE(running[i].downloaded, running[i - 1].downloaded);
        }
    }
}

TEST(OneMirror, ADroppingMirrorIsRetriedUntilTheFileCompletes) {
    Mirrors mirrors(1);
    const std::string content = PatternBytes(400000, 7);
    WriteFile(mirrors.root() / "d.bin", content);
    mirrors[0].SetFault("/d.bin", "close=150000");
    TempDir target;
    ASSERT_EQ(NN_Down_n1(mirrors.List("/d.bin").c_str(), target.str().c_str(), nullptr, 3, 100), 1);
    EXPECT_EQ(ReadFile(target / "d.bin"), content);
    EXPECT_EQ(mirrors[0].LastRange("/d.bin"), "bytes=300000-399999");
}

struct BadInput {
    const char* name;
    std::string urls;
    const char* message;
};

TEST(OneMirror, BadInputFailsWithItsReason) {
    Mirrors mirrors(1);
    WriteFile(mirrors.root() / "a.bin", "abc");
    const BadInput cases[] = {
        {"line without a slash", "nothing\r\n" + mirrors.Url(0, "/a.bin") + "\r\n", "input szUrl error\n"},
        {"no line end", mirrors.Url(0, "/a.bin"), "no find \\r\\n\n"},
        {"missing file", mirrors.Url(0, "/none.bin") + "\r\n", nullptr},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        TempDir target;
        EXPECT_EQ(NN_Down_n1(c.urls.c_str(), target.str().c_str(), nullptr, 3, 100), 0) << c.name;
        if (c.message != nullptr) {
            EXPECT_TRUE(log.Has(c.message)) << c.name;
        }
        EXPECT_TRUE(fs::is_empty(target.path())) << c.name << ": no file made, no log";
    }
}

}  // namespace
