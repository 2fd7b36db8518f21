// NN_Down_nn against the publisher simulator and its faults.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "down/down_api.h"
#include "down/file_restarts.h"
#include "down/https_query.h"
#include "tests/support/log_capture.h"
#include "tests/support/publisher_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::WriteFile;
using Clock = std::chrono::steady_clock;

// Each test gets a fresh publisher serving morvane.7z (2 MiB + 5 bytes), art.vpk (700000 bytes)
// and real.vpk, a copy of art.vpk used as a redirect target.
class PublisherDownload : public ::testing::Test {
protected:
    void SetUp() override {
        archive = PatternBytes(2 * 1024 * 1024 + 5, 21);
        art = PatternBytes(700000, 22);
        WriteFile(root / "morvane.7z", archive);
        WriteFile(root / "art.vpk", art);
        WriteFile(root / "real.vpk", art);
        testsupport::PublisherOptions options;
        options.root = root.path();
        publisher = std::make_unique<testsupport::PublisherProcess>(options);
    }

    // `names` is separated by spaces, and each name becomes one https URL line ending in "\r\n";
    // for example, "morvane.7z art.vpk" gives two lines. No window is passed.
    int Download(const std::string& names, int id = 9) {
        std::string urls;
        std::size_t start = 0;
        while (start < names.size()) {
            std::size_t end = names.find(' ', start);
            if (end == std::string::npos) end = names.size();
            urls += publisher->httpsUrl("/" + names.substr(start, end - start)) + "\r\n";
            start = end + 1;
        }
        return NN_Down_nn(urls.c_str(), target.str().c_str(), nullptr, id, 500);
    }
    fs::path Final(const std::string& name) const { return target / name; }
    fs::path Temp(const std::string& name) const { return target / (name + ".kv!"); }

    testsupport::TempDir root, target;
    std::string archive, art;
    std::unique_ptr<testsupport::PublisherProcess> publisher;
};

TEST_F(PublisherDownload, FetchesSeveralFilesAtOnceByteForByte) {
    ASSERT_EQ(Download("morvane.7z art.vpk"), 1);
    EXPECT_EQ(ReadFile(Final("morvane.7z")), archive);
    EXPECT_EQ(ReadFile(Final("art.vpk")), art);
    EXPECT_EQ(publisher->RequestCount("/morvane.7z"), 1);
    // A fresh download sends no Range header.
    EXPECT_EQ(publisher->LastRange("/morvane.7z"), "");
}

TEST_F(PublisherDownload, APartialFileIsResumedWithARangeFromItsLength) {
    WriteFile(Temp("morvane.7z"), archive.substr(0, 1234567));
    ASSERT_EQ(Download("morvane.7z"), 1);
    EXPECT_EQ(publisher->LastRange("/morvane.7z"), "bytes=1234567-");
    EXPECT_EQ(ReadFile(Final("morvane.7z")), archive);
}

// With the gzip fault the server encodes its answer. The size query returns -1, the download fails
// and leaves at most an empty temporary file, and the text fetch returns -1 without touching its
// output.
TEST_F(PublisherDownload, AnEncodedAnswerIsRefusedAndWritesNothing) {
    WriteFile(root / "version.dat", "2.4.1");
    publisher->SetFault("/art.vpk", "gzip");
    publisher->SetFault("/version.dat", "gzip");
    EXPECT_EQ(down::HttpsRemoteSize(publisher->httpsUrl("/art.vpk"), nullptr, false), -1);
    EXPECT_EQ(Download("art.vpk"), 0);
    EXPECT_FALSE(fs::exists(Final("art.vpk")));
    // The temporary file may or may not exist; either way it must hold no bytes.
    EXPECT_EQ(fs::exists(Temp("art.vpk")) ? ReadFile(Temp("art.vpk")) : "", "");
    std::string text = "untouched";
    EXPECT_EQ(down::HttpsGetText(publisher->httpsUrl("/version.dat"), &text), -1);
    EXPECT_EQ(text, "untouched");
    // The same files answered plainly come whole.
    publisher->ClearFaults();
    EXPECT_EQ(Download("art.vpk"), 1);
    EXPECT_EQ(ReadFile(Final("art.vpk")), art);
}

// Without a length the job fails, and the 1000 bytes already in the temporary file stay exactly as
// they were.
TEST_F(PublisherDownload, NoLengthFailsTheJobAndKeepsTheTemporaryFile) {
    WriteFile(Temp("art.vpk"), art.substr(0, 1000));
    publisher->SetFault("/art.vpk", "nolength");
    EXPECT_EQ(Download("art.vpk"), 0);
    EXPECT_FALSE(fs::exists(Final("art.vpk")));
    EXPECT_EQ(ReadFile(Temp("art.vpk")), art.substr(0, 1000));
}

// The test expects the call to give up after 9.5 to 25 s with exactly 300000 bytes kept. The next
// call then resumes from that length.
TEST_F(PublisherDownload, AStallIsAbandonedAfterTheLowSpeedWindowAndResumedLater) {
    publisher->SetFault("/art.vpk", "stall=300000");
    const auto start = Clock::now();
    EXPECT_EQ(Download("art.vpk"), 0);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(took, 9.5);
    EXPECT_LT(took, 25.0);
    EXPECT_FALSE(fs::exists(Final("art.vpk")));
    EXPECT_EQ(fs::file_size(Temp("art.vpk")), 300000u);
    publisher->ClearFaults();
    ASSERT_EQ(Download("art.vpk"), 1);
    EXPECT_EQ(publisher->LastRange("/art.vpk"), "bytes=300000-");
    EXPECT_EQ(ReadFile(Final("art.vpk")), art);
}

// The connection closes after 500000 bytes of morvane.7z. art.vpk in the same call still
// completes, and the next call resumes morvane.7z from 500000 without asking for art.vpk again.
TEST_F(PublisherDownload, AConnectionClosedMidBodyLeavesAFileTheNextCallCompletes) {
    publisher->SetFault("/morvane.7z", "close=500000");
    EXPECT_EQ(Download("morvane.7z art.vpk"), 0);
    EXPECT_FALSE(fs::exists(Final("morvane.7z")));
    EXPECT_EQ(ReadFile(Temp("morvane.7z")), archive.substr(0, 500000));
    // The healthy file of the same call is complete all the same.
    EXPECT_EQ(ReadFile(Final("art.vpk")), art);
    publisher->ClearFaults();
    ASSERT_EQ(Download("morvane.7z art.vpk"), 1);
    EXPECT_EQ(publisher->LastRange("/morvane.7z"), "bytes=500000-");
    EXPECT_EQ(ReadFile(Final("morvane.7z")), archive);
    EXPECT_EQ(publisher->RequestCount("/art.vpk"), 1);
}

TEST_F(PublisherDownload, ARedirectToPlainHttpIsRefused) {
    publisher->SetFault("/art.vpk", "redirect=" + publisher->httpUrl("/real.vpk"));
    EXPECT_EQ(Download("art.vpk"), 0);
    EXPECT_FALSE(fs::exists(Final("art.vpk")));
    // No request for /real.vpk shows that the plain-http redirect was not followed.
    EXPECT_EQ(publisher->RequestCount("/real.vpk"), 0);
    // To https the same redirect is followed.
    publisher->SetFault("/art.vpk", "redirect=" + publisher->httpsUrl("/real.vpk"));
    EXPECT_EQ(Download("art.vpk"), 1);
    EXPECT_EQ(ReadFile(Final("art.vpk")), art);
}

TEST_F(PublisherDownload, AServerIgnoringTheRangeOnAResumeDoesNotCorruptTheFile) {
    WriteFile(Temp("morvane.7z"), archive.substr(0, 400000));
    publisher->SetFault("/morvane.7z", "norange");
    // FileRestarts is read before the call, and the test expects exactly one restart when the
    // unranged answer forces the file to be written from its first byte again.
    const std::uint64_t restarts = down::FileRestarts();
    ASSERT_EQ(Download("morvane.7z"), 1);
    EXPECT_EQ(ReadFile(Final("morvane.7z")), archive);
    // Whoever digested the file as it grew is told its first bytes were written again.
    EXPECT_EQ(down::FileRestarts(), restarts + 1);
}

// The declared length is 800000 but the body has 700000 bytes, so the job must fail and leave no
// final file.
TEST_F(PublisherDownload, ALengthLongerThanTheBodyNeverCompletes) {
    publisher->SetFault("/art.vpk", "wronglength=800000");
    EXPECT_EQ(Download("art.vpk"), 0);
    EXPECT_FALSE(fs::exists(Final("art.vpk")));
}

TEST_F(PublisherDownload, AMissingFileFailsWithoutAFinalFile) {
    publisher->SetFault("/art.vpk", "404");
    EXPECT_EQ(Download("art.vpk"), 0);
    EXPECT_FALSE(fs::exists(Final("art.vpk")));
}

TEST_F(PublisherDownload, TheTextFetchGivesUpAfterTwoSeconds) {
    WriteFile(root / "version.dat", "2.4.1");
    std::string text;
    EXPECT_EQ(down::HttpsGetText(publisher->httpsUrl("/version.dat"), &text), 1);
    EXPECT_EQ(text, "2.4.1");
    // With this stall fault the text fetch returns -1 within 1.9 to 4 s and leaves its string
    // untouched.
    publisher->SetFault("/version.dat", "stall=2");
    text = "untouched";
    const auto start = Clock::now();
    EXPECT_EQ(down::HttpsGetText(publisher->httpsUrl("/version.dat"), &text), -1);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 4.0);
    EXPECT_EQ(text, "untouched");
}

// Two lines name art.vpk. Only the first line's file is fetched, and each call logs "repeated file
// name: art.vpk" once.
TEST(PublisherList, AFileNamedTwiceInOneListIsFetchedOnceFromItsFirstLine) {
    // Two server folders holding files of one name; the first line's file is the one kept.
    testsupport::TempDir root, target;
    const std::string first = PatternBytes(300000, 41), second = PatternBytes(300000, 42);
    fs::create_directories(root / "1");
    fs::create_directories(root / "2");
    WriteFile(root / "1/art.vpk", first);
    WriteFile(root / "2/art.vpk", second);
    WriteFile(root / "data.vpk", second);
    testsupport::PublisherOptions options;
    options.root = root.path();
    testsupport::PublisherProcess publisher(options);
    const std::string urls = publisher.httpsUrl("/1/art.vpk") + "\r\n" + publisher.httpsUrl("/2/art.vpk") + "\r\n" +
                             publisher.httpsUrl("/data.vpk") + "\r\n";
    // Two calls: the second finds art.vpk complete, so /1/art.vpk is requested once over both
    // calls and /2/art.vpk never.
    for (int call = 0; call < 2; ++call) {
        testsupport::LogCapture log;
        ASSERT_EQ(NN_Down_nn(urls.c_str(), target.str().c_str(), nullptr, 9, 500), 1) << call;
        EXPECT_EQ(log.Count("repeated file name: art.vpk\n"), 1) << call;
        EXPECT_EQ(ReadFile(target / "art.vpk"), first) << call;
        EXPECT_EQ(ReadFile(target / "data.vpk"), second) << call;
        EXPECT_FALSE(fs::exists(target / "art.vpk.kv!")) << call;
    }
    // The second call found the file complete; the repeated line never reached the server.
    EXPECT_EQ(publisher.RequestCount("/1/art.vpk"), 1);
    EXPECT_EQ(publisher.RequestCount("/2/art.vpk"), 0);
}

// For each bad certificate, the download fails with no final file and no request reaching the
// publisher, and the text fetch also returns -1.
TEST(PublisherCertificates, AnUntrustedExpiredOrWrongHostCertificateFails) {
    testsupport::TempDir root, target;
    WriteFile(root / "data.vpk", PatternBytes(5000));
    for (const char* cert : {"untrusted", "expired", "wronghost"}) {
        testsupport::PublisherOptions options;
        options.root = root.path();
        options.cert = cert;
        testsupport::PublisherProcess publisher(options);
        const std::string urls = publisher.httpsUrl("/data.vpk") + "\r\n";
        EXPECT_EQ(NN_Down_nn(urls.c_str(), target.str().c_str(), nullptr, 8, 500), 0) << cert;
        EXPECT_FALSE(fs::exists(target / "data.vpk")) << cert;
        EXPECT_EQ(publisher.RequestCount("/data.vpk"), 0) << cert;
        std::string text;
        EXPECT_EQ(down::HttpsGetText(publisher.httpsUrl("/data.vpk"), &text), -1) << cert;
    }
}

}  // namespace
