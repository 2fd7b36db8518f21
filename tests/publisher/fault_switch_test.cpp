// Each fault switch, set at run time through the control endpoint or at start-up.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/publisher/shared_publisher.h"

using publishertest::kArchivePath;
using publishertest::kArtPath;
using publishertest::Serving;
using publishertest::SharedPublisher;

namespace {

class FaultSwitch : public SharedPublisher {};

}  // namespace

TEST_F(FaultSwitch, StallSendsThePrefixThenHoldsTheConnection) {
    server().SetFault(kArchivePath, "stall=50000");
    const auto got = Curl({"--max-time", "2", server().httpsUrl(kArchivePath)});
    EXPECT_EQ(got.exitCode, 28) << got.error;  // timed out, not closed
    EXPECT_GE(got.elapsed.count(), 1900);
    EXPECT_EQ(got.Header("Content-Length"), std::to_string(tree().archive.size()));
    EXPECT_TRUE(got.body == tree().archive.substr(0, 50000)) << got.body.size() << " bytes";
}

TEST_F(FaultSwitch, CloseSendsThePrefixThenCloses) {
    server().SetFault(kArchivePath, "close=1000");
    for (const auto& url : {server().httpsUrl(kArchivePath), server().httpUrl(kArchivePath)}) {
        SCOPED_TRACE(url);
        const auto got = Curl({url});
        EXPECT_EQ(got.exitCode, 18) << got.error;  // partial file
        EXPECT_LT(got.elapsed.count(), 10000);
        EXPECT_TRUE(got.body == tree().archive.substr(0, 1000)) << got.body.size() << " bytes";
    }
}

TEST_F(FaultSwitch, NoLengthEndsTheBodyByClosing) {
    server().SetFault(kArchivePath, "nolength");
    const auto got = Curl({server().httpsUrl(kArchivePath)});
    ASSERT_EQ(got.exitCode, 0) << got.error;
    EXPECT_EQ(got.Status(), 200);
    EXPECT_FALSE(got.HasHeader("Content-Length"));
    EXPECT_FALSE(got.HasHeader("Transfer-Encoding"));
    EXPECT_TRUE(got.body == tree().archive);

    const auto head = Curl({"-I", server().httpUrl(kArchivePath)});
    EXPECT_EQ(head.Status(), 200);
    EXPECT_FALSE(head.HasHeader("Content-Length"));
}

TEST_F(FaultSwitch, WrongLengthAnnouncesOneLengthAndSendsTheRealBody) {
    const std::string& file = tree().archive;
    for (const std::string announced : {"5000", "0"}) {
        SCOPED_TRACE(announced);
        server().SetFault(kArchivePath, "wronglength=" + announced);
        // Reading to the end of the connection shows what was really sent.
        const auto whole = Curl({"--ignore-content-length", server().httpUrl(kArchivePath)});
        ASSERT_EQ(whole.exitCode, 0) << whole.error;
        EXPECT_EQ(whole.Header("Content-Length"), announced);
        EXPECT_TRUE(whole.body == file) << whole.body.size() << " bytes";
        const auto trusting = Curl({server().httpsUrl(kArchivePath)});
        EXPECT_EQ(trusting.exitCode, 0) << trusting.error;
        EXPECT_TRUE(trusting.body == file.substr(0, std::stoul(announced)));
        EXPECT_EQ(Curl({"-I", server().httpsUrl(kArchivePath)}).Header("Content-Length"), announced);
    }

    const std::string longer = std::to_string(file.size() + 1000);
    server().SetFault(kArchivePath, "wronglength=" + longer);
    const auto cut = Curl({server().httpsUrl(kArchivePath)});
    EXPECT_EQ(cut.exitCode, 18) << cut.error;
    EXPECT_EQ(cut.Header("Content-Length"), longer);
    EXPECT_TRUE(cut.body == file);
}

TEST_F(FaultSwitch, RedirectPointsElsewhere) {
    const std::string target = server().httpsUrl("/other.bin");
    server().SetFault(kArchivePath, "redirect=" + target);
    const auto got = Curl({server().httpsUrl(kArchivePath)});
    ASSERT_EQ(got.exitCode, 0) << got.error;
    EXPECT_EQ(got.Status(), 301);
    EXPECT_EQ(got.Header("Location"), target);

    const auto followed = Curl({"-L", server().httpUrl(kArchivePath)});
    ASSERT_EQ(followed.exitCode, 0) << followed.error;
    EXPECT_EQ(followed.Status(), 200);
    EXPECT_TRUE(followed.body == tree().other);

    EXPECT_EQ(Curl({"-I", server().httpsUrl(kArchivePath)}).Status(), 301);
}

TEST_F(FaultSwitch, NotFoundHidesAFileThatExists) {
    server().SetFault(kArchivePath, "404");
    EXPECT_EQ(Curl({server().httpsUrl(kArchivePath)}).Status(), 404);
    EXPECT_EQ(Curl({"-I", server().httpUrl(kArchivePath)}).Status(), 404);
    EXPECT_EQ(Curl({server().httpsUrl(kArtPath)}).Status(), 200);  // exact path only
}

TEST_F(FaultSwitch, RateThrottlesTheBody) {
    server().SetFault(kArtPath, "rate=32768");
    const auto got = Curl({server().httpsUrl(kArtPath)});
    ASSERT_EQ(got.exitCode, 0) << got.error;
    EXPECT_GE(got.elapsed.count(), 1500);  // 64 KiB at 32 KiB/s
    EXPECT_TRUE(got.body == tree().art);
}

TEST_F(FaultSwitch, NoRangeAnswersWithTheWholeFile) {
    server().SetFault(kArchivePath, "norange");
    const auto got = Curl({"-H", "Range: bytes=100-", server().httpsUrl(kArchivePath)});
    ASSERT_EQ(got.exitCode, 0) << got.error;
    EXPECT_EQ(got.Status(), 200);
    EXPECT_FALSE(got.HasHeader("Content-Range"));
    EXPECT_FALSE(got.HasHeader("Accept-Ranges"));
    EXPECT_TRUE(got.body == tree().archive);
}

TEST_F(FaultSwitch, ControlChangesFaultsWhileRunning) {
    server().SetFault(kArchivePath, "404");
    EXPECT_EQ(Curl({server().httpsUrl(kArchivePath)}).Status(), 404);
    server().SetFault(kArchivePath, "close=10");
    EXPECT_EQ(Curl({server().httpsUrl(kArchivePath)}).body.size(), 10u);
    server().ClearFaults();
    const auto got = Curl({server().httpsUrl(kArchivePath)});
    EXPECT_EQ(got.Status(), 200);
    EXPECT_TRUE(got.body == tree().archive);
}

TEST_F(FaultSwitch, ControlRefusesUnknownFaults) {
    EXPECT_THROW(server().SetFault(kArchivePath, "explode"), std::runtime_error);
    EXPECT_THROW(server().SetFault("no-slash", "404"), std::runtime_error);
    EXPECT_EQ(Curl({server().httpsUrl(kArchivePath)}).Status(), 200);  // nothing was set
}

TEST_F(FaultSwitch, ControlIsOnThePlainPortOnly) {
    const auto got = Curl({"-d", "", server().httpsUrl("/__control/fault?path=/en_my/morvane.7z&fault=404")});
    EXPECT_NE(got.Status(), 200);
    EXPECT_EQ(Curl({server().httpsUrl(kArchivePath)}).Status(), 200);
}

TEST_F(FaultSwitch, CountsGetsAndKeepsTheLatestRange) {
    const std::string path = "/other.bin";
    const int before = server().RequestCount(path);
    Curl({server().httpsUrl(path)});
    Curl({"-H", "Range: bytes=5-", server().httpUrl(path)});
    Curl({"-I", server().httpsUrl(path)});  // HEAD is not counted
    EXPECT_EQ(server().RequestCount(path), before + 2);
    EXPECT_EQ(server().LastRange(path), "bytes=5-");
    Curl({server().httpsUrl(path)});
    EXPECT_EQ(server().RequestCount(path), before + 3);
    EXPECT_EQ(server().LastRange(path), "");
    EXPECT_EQ(server().RequestCount("/never/asked"), 0);
}

TEST(FaultAtStart, CommandLineFaultsApplyFromTheFirstRequest) {
    publishertest::ServedTree tree;
    testsupport::PublisherProcess server(
        publishertest::Serving(tree.root, {std::string(kArchivePath) + "=close=100", "/other.bin=404"}));
    testsupport::TempDir work;
    const auto cut = publishertest::RunCurl(
        {"--cacert", testsupport::TestCaFile().string(), server.httpsUrl(kArchivePath)}, work.path());
    EXPECT_EQ(cut.exitCode, 18) << cut.error;
    EXPECT_EQ(cut.body.size(), 100u);
    EXPECT_EQ(publishertest::RunCurl({server.httpUrl("/other.bin")}, work.path()).Status(), 404);
}

TEST(FaultAtStart, BadStartsFailClearly) {
    publishertest::ServedTree tree;
    EXPECT_THROW(testsupport::PublisherProcess(Serving(tree.root / "missing")), std::runtime_error);
    EXPECT_THROW(testsupport::PublisherProcess(Serving(tree.root, {"/a=explode"})), std::runtime_error);
    EXPECT_THROW(testsupport::PublisherProcess(Serving(tree.root, {}, "nosuchcert")), std::runtime_error);
}
