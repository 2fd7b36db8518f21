// FTP sources against a real FTP server on loopback.
#include <gtest/gtest.h>

#include <string>

#include "down/net/ftp_session.h"
#include "down/nn_down.h"
#include "down/remote_size.h"
#include "tests/sockets/ftp_server.h"
#include "tests/sockets/mirrors.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using socketstest::FtpServer;
using socketstest::Mirrors;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// One reply line and the port it should give, or -1 when the reply must be refused.
struct PassiveCase {
    const char* reply;
    int port;
};

TEST(PassiveReply, GivesThePortOrRefuses) {
    // The port is p1*256+p2, so 195,80 gives 50000; a field above 255, five or seven fields,
    // missing parentheses, port 0 and non-digits are all refused.
    const PassiveCase cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,195,80).", 195 * 256 + 80},
        {"227 =127,0,0,1,0,21 (127,0,0,1,0,21)", 21},
        {"227 Entering Passive Mode (127,0,0,1,256,80).", -1},
        {"227 Entering Passive Mode (127,0,0,1,195).", -1},
        {"227 Entering Passive Mode (127,0,0,1,195,80,1).", -1},
        {"227 Entering Passive Mode 127,0,0,1,195,80", -1},
        {"227 Entering Passive Mode (127,0,0,1,0,0).", -1},
        {"227 (a,b,c,d,e,f)", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(down::net::PassiveReplyPort(c.reply), c.port) << c.reply;
}

TEST(PassiveReply, ExtendedGivesThePortOrRefuses) {
    // The port sits between the third and fourth of a repeated delimiter, which need not be '|'; 0
    // and 65536 are out of range, and two delimiters, a missing closing one, a non-digit or
    // missing parentheses are refused.
    const PassiveCase cases[] = {
        {"229 Entering Extended Passive Mode (|||50123|)", 50123},
        {"229 Entering Extended Passive Mode (!!!21!)", 21},
        {"229 Entering Extended Passive Mode (|||0|)", -1},
        {"229 Entering Extended Passive Mode (|||65536|)", -1},
        {"229 Entering Extended Passive Mode (||50123|)", -1},
        {"229 Entering Extended Passive Mode (|||50123)", -1},
        {"229 Entering Extended Passive Mode (|||5x0|)", -1},
        {"229 Entering Extended Passive Mode |||50123|", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(down::net::ExtendedPassiveReplyPort(c.reply), c.port) << c.reply;
}

TEST(FtpSize, AnonymousAndWithUserAndPassword) {
    TempDir root;
    WriteFile(root / "f.bin", PatternBytes(123457, 3));
    FtpServer anonymous(root.path());
    FtpServer guarded(root.path(), "alice", "s3cret");
    std::int32_t stop = 0;
    EXPECT_EQ(down::FtpRemoteSize(anonymous.Url("/f.bin"), &stop), 123457);
    EXPECT_EQ(down::FtpRemoteSize(guarded.Url("/f.bin", "alice:s3cret"), &stop), 123457);

    testsupport::LogCapture log;
    EXPECT_EQ(down::FtpRemoteSize(guarded.Url("/f.bin", "alice:wrong"), &stop), -1);
    EXPECT_EQ(down::FtpRemoteSize(anonymous.Url("/none.bin"), &stop), -1);
    EXPECT_EQ(down::FtpRemoteSize("ftp://nohost", &stop), -1);
    EXPECT_EQ(log.Count("ftp cmd fail"), 2);
    EXPECT_TRUE(log.Has("SplitUrl error\n"));
}

TEST(FtpDownload, OneFtpAndTwoHttpMirrorsComplete) {
    Mirrors mirrors(2);
    const std::string content = PatternBytes(1000000, 12);
    WriteFile(mirrors.root() / "big.bin", content);
    FtpServer ftp(mirrors.root(), "bob", "pw");
    TempDir target;
    // A CRLF-separated list with the FTP URL last.
    const std::string urls = mirrors.List("/big.bin") + ftp.Url("/big.bin", "bob:pw") + "\r\n";
    ASSERT_EQ(NN_Down_n1(urls.c_str(), target.str().c_str(), nullptr, 4, 100), 1);
    EXPECT_EQ(ReadFile(target / "big.bin"), content);
    // The HTTP mirrors were asked only for their own parts: the FTP source brought the last.
    EXPECT_EQ(mirrors[0].LastRange("/big.bin"), "bytes=0-333332");
    EXPECT_EQ(mirrors[1].LastRange("/big.bin"), "bytes=333333-666665");
}

TEST(FtpDownload, AnFtpOnlyListCompletes) {
    TempDir root, target;
    const std::string content = PatternBytes(700001, 13);
    WriteFile(root / "only.bin", content);
    FtpServer first(root.path());
    FtpServer second(root.path());
    // Both servers share one root, so each source serves identical bytes.
    const std::string urls = first.Url("/only.bin") + "\r\n" + second.Url("/only.bin") + "\r\n";
    ASSERT_EQ(NN_Down_n1(urls.c_str(), target.str().c_str(), nullptr, 4, 100), 1);
    EXPECT_EQ(ReadFile(target / "only.bin"), content);
}

// Over IPv6 the data connection is asked for with EPSV (PASV names IPv4 addresses only) and
// goes to the control connection's peer.
TEST(FtpDownload, AServerOnTheIPv6LoopbackCompletes) {
    TempDir root, target;
    const std::string content = PatternBytes(500003, 14);
    WriteFile(root / "six.bin", content);
    FtpServer server(root.path(), "carol", "pw6", "::1");
    std::int32_t stop = 0;
    // The size query also goes over IPv6 with user and password.
    EXPECT_EQ(down::FtpRemoteSize(server.Url("/six.bin", "carol:pw6"), &stop), 500003);
    const std::string urls = server.Url("/six.bin", "carol:pw6") + "\r\n";
    // The IPv6 host must appear in brackets in the URL.
    ASSERT_EQ(urls.rfind("ftp://carol:pw6@[::1]:", 0), 0u);
    ASSERT_EQ(NN_Down_n1(urls.c_str(), target.str().c_str(), nullptr, 4, 100), 1);
    EXPECT_EQ(ReadFile(target / "six.bin"), content);
}

}  // namespace
