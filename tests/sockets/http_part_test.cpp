// The HTTP part transfer against scripted answers: it writes only inside its range.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "down/part_transfer.h"
#include "down/progress_meter.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::HttpReply;
using testsupport::ReadFile;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr std::int64_t kStart = 100;
constexpr std::int64_t kLength = 10;

struct PartCase {
    const char* name;
    std::vector<ScriptedReply> replies;
    int mark;             // what the transfer returns
    const char* written;  // the range afterwards
    const char* message;  // a log line it must have written, or null
};

TEST(HttpPart, WritesOnlyInsideItsRange) {
    const std::string range = "Content-Range: bytes 100-109/1000\r\n";
    const std::string longLocation = "Location: http://127.0.0.1:1/" + std::string(2100, 'a') + "\r\n";
    const std::vector<PartCase> cases = {
        {"exact answer",
         {{HttpReply("206 Partial Content", "0123456789", false, range + "Content-Length: 10\r\n"), false, false,
           true}},
         0,
         "0123456789",
         nullptr},
        {"more than asked",
         {{HttpReply("206 Partial Content", "0123456789ABCDE", false, range + "Content-Length: 15\r\n"), false, false,
           true}},
         0,
         "0123456789",
         nullptr},
        {"no Content-Range",
         {{HttpReply("206 Partial Content", "0123456789", false, "Content-Length: 10\r\n"), false, false, true}},
         -1,
         "xxxxxxxxxx",
         "http ack fail"},
        {"gzip-encoded",
         {{HttpReply("206 Partial Content", "0123456789", false,
                     range + "Content-Encoding: gzip\r\nContent-Length: 10\r\n"),
           false, false, true}},
         -1,
         "xxxxxxxxxx",
         "http ack fail"},
        {"identity encoding named",
         {{HttpReply("206 Partial Content", "0123456789", false,
                     range + "content-encoding: Identity\r\nContent-Length: 10\r\n"),
           false, false, true}},
         0,
         "0123456789",
         nullptr},
        {"conflicting lengths",
         {{HttpReply("206 Partial Content", "0123456789", false,
                     range + "Content-Length: 10\r\nContent-Length: 12\r\n"),
           false, false, true}},
         -1,
         "xxxxxxxxxx",
         "http ack fail"},
        {"one length twice",
         {{HttpReply("206 Partial Content", "0123456789", false,
                     range + "Content-Length: 10\r\ncontent-length: 10\r\n"),
           false, false, true}},
         0,
         "0123456789",
         nullptr},
        {"range from elsewhere",
         {{HttpReply("206 Partial Content", "0123456789", false,
                     "Content-Range: bytes 0-9/1000\r\nContent-Length: 10\r\n"),
           false, false, true}},
         -1,
         "xxxxxxxxxx",
         "http ack fail"},
        {"whole file for a later range",
         {{HttpReply("200 OK", "0123456789", false, "Content-Length: 10\r\n"), false, false, true}},
         -1,
         "xxxxxxxxxx",
         "http ack fail"},
        {"head without its blank line",
         {{"HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n0123456789", false, false, true}},
         -1,
         "xxxxxxxxxx",
         "http head fail1"},
        {"not found", {{HttpReply("404 Not Found", "none"), false, false, true}}, -1, "xxxxxxxxxx", "http ack fail"},
        {"no answer", {{"", true, false, false}}, -1, "xxxxxxxxxx", "http ack fail"},
        {"redirect too long",
         {{HttpReply("301 Moved", "", false, longLocation), false, false, true}},
         -1,
         "xxxxxxxxxx",
         "Jmp\n"},
        {"redirect to itself twice",
         {{HttpReply("301 Moved", "", false, "Location: http://{SELF}/g\r\n"), false, false, true}},
         -1,
         "xxxxxxxxxx",
         "Jmp\n"},
        {"redirect head without its blank line",
         {{"HTTP/1.1 301 Moved\r\nLocation: http://{SELF}/g\r\n", false, false, true},
          {HttpReply("206 Partial Content", "abcdefghij", false, range + "Content-Length: 10\r\n"), false, false,
           true}},
         -1,
         "xxxxxxxxxx",
         "http ack fail"},
        {"redirect then the bytes",
         {{HttpReply("301 Moved", "", false, "Location: http://{SELF}/g\r\n"), false, false, true},
          {HttpReply("206 Partial Content", "abcdefghij", false, range + "Content-Length: 10\r\n"), false, false,
           true}},
         0,
         "abcdefghij",
         "Jmp\n"},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.replies);
        TempDir dir;
        const std::string before(200, 'x');
        WriteFile(dir / "t.bin", before);
        const int fd = open((dir / "t.bin").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::int32_t taskStop = 0, partStop = 0;
        down::ProgressBlock progress;
        down::DownPart part;
        part.sourceType = 1;
        part.taskStop = &taskStop;
        part.partStop = &partStop;
        part.start = kStart;
        part.length = kLength;
        part.host = "127.0.0.1";
        part.port = server.port();
        part.path = "/f";
        part.progress = &progress;
        part.targetFile = fd;
        testsupport::LogCapture log;
        EXPECT_EQ(down::HttpPartTransfer(&part), c.mark) << c.name;
        close(fd);
        const std::string after = ReadFile(dir / "t.bin");
        ASSERT_EQ(after.size(), before.size()) << c.name;
        EXPECT_EQ(after.substr(0, kStart), before.substr(0, kStart)) << c.name;
        EXPECT_EQ(after.substr(kStart, kLength), c.written) << c.name;
        EXPECT_EQ(after.substr(kStart + kLength), before.substr(kStart + kLength)) << c.name;
        EXPECT_EQ(part.done.load(), c.mark == 0 ? kLength : 0) << c.name;
        EXPECT_EQ(part.host, "127.0.0.1") << c.name << ": a redirect lasts one attempt";
        EXPECT_EQ(part.path, "/f") << c.name;
        if (c.message != nullptr) {
            EXPECT_TRUE(log.Has(c.message)) << c.name;
        }
        EXPECT_EQ(progress.downloaded, part.done.load()) << c.name;
    }
}

TEST(HttpPart, AsksForWhatThePartLacks) {
    ScriptedServer server(
        {{HttpReply("206 Partial Content", "6789", false, "Content-Range: bytes 106-109/1000\r\nContent-Length: 4\r\n"),
          false, false, true}});
    TempDir dir;
    WriteFile(dir / "t.bin", std::string(200, 'x'));
    const int fd = open((dir / "t.bin").c_str(), O_WRONLY | O_CLOEXEC);
    std::int32_t taskStop = 0, partStop = 0;
    down::ProgressBlock progress;
    down::DownPart part;
    part.taskStop = &taskStop;
    part.partStop = &partStop;
    part.start = kStart;
    part.length = kLength;
    part.done = 6;
    part.host = "127.0.0.1";
    part.port = server.port();
    part.path = "/dir/f.bin";
    part.progress = &progress;
    part.targetFile = fd;
    EXPECT_EQ(down::HttpPartTransfer(&part), 0);
    close(fd);
    const auto requests = server.Requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET /dir/f.bin HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("\r\nRange: bytes=106-109\r\n"), std::string::npos) << requests[0];
    EXPECT_EQ(ReadFile(dir / "t.bin").substr(kStart + 6, 4), "6789");
}

}  // namespace
