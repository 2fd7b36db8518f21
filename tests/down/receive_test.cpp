/*
 * Tests RecvWithTimeout over connected Unix sockets. The function fills the caller's buffer up to
 * the wanted count and reports each block of at most 256 bytes to an optional callback. It returns
 * the number of bytes received and ends early when the peer closes, when its timeout in seconds
 * runs out, or when either of its two flags is raised. A null buffer or a null flag pointer gives
 * 0 without reading. Pair supplies the sockets, and RecordBlock collects block sizes for
 * ExpectBlocksOfAtMost256.
 */
#include "down/net/receive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "down/stop_flag.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using down::net::RecvWithTimeout;
using Clock = std::chrono::steady_clock;

// Two connected stream sockets: the test writes on writer and RecvWithTimeout reads from reader.
// SOCK_CLOEXEC keeps both ends out of any child process.
struct Pair {
    int reader = -1, writer = -1;
    Pair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        reader = fds[0];
        writer = fds[1];
    }
    ~Pair() {
        close(reader);
        // A test that closes writer itself sets it to -1, so it is not closed a second time here.
        if (writer >= 0) close(writer);
    }
};

// Callback passed to RecvWithTimeout: its last argument is the std::vector<std::int64_t> given as
// the call's data pointer, and each block's byte count is appended to it.
void RecordBlock(std::int64_t bytes, void* data) {
    static_cast<std::vector<std::int64_t>*>(data)->push_back(bytes);
}

// Every block called back holds 1 to 256 bytes and together they make `total`.
void ExpectBlocksOfAtMost256(const std::vector<std::int64_t>& blocks, std::int64_t total) {
    // Summing catches a block that was reported twice or skipped, which the per-block bounds alone
    // would miss.
    std::int64_t sum = 0;
    for (auto b : blocks) {
        EXPECT_GT(b, 0);
        EXPECT_LE(b, 256);
        sum += b;
    }
    EXPECT_EQ(sum, total);
}

TEST(RecvWithTimeout, CallsBackOncePerBlockOfAtMost256Bytes) {
    Pair pair;
    const std::string payload = testsupport::PatternBytes(1000, 7);
    std::thread slow([&] {
        // Ten pieces with pauses: mostly each arrives on its own, though a loaded machine may join two.
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(write(pair.writer, payload.data() + i * 100, 100), 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    std::int32_t stop = 0, part = 0;
    std::vector<std::int64_t> blocks;
    std::string buffer(1000, '\0');
    std::int64_t got = RecvWithTimeout(pair.reader, buffer.data(), 1000, 8, &stop, &part, &RecordBlock, &blocks);
    slow.join();
    EXPECT_EQ(got, 1000);
    EXPECT_EQ(buffer, payload);
    ExpectBlocksOfAtMost256(blocks, 1000);
    // 1000 bytes in blocks of at most 256 needs at least ceil(1000 / 256) = 4 blocks, even if
    // every piece arrived at once.
    EXPECT_GE(blocks.size(), 4u);  // never more than 256 bytes a block, however the pieces arrive
}

TEST(RecvWithTimeout, SplitsDataAtHandIntoBlocksAndStopsAtTheWantedCount) {
    Pair pair;
    const std::string payload = testsupport::PatternBytes(1200, 3);
    ASSERT_EQ(write(pair.writer, payload.data(), payload.size()), 1200);
    std::int32_t stop = 0, part = 0;
    std::vector<std::int64_t> blocks;
    std::string buffer(1000, '\0');
    EXPECT_EQ(RecvWithTimeout(pair.reader, buffer.data(), 1000, 8, &stop, &part, &RecordBlock, &blocks), 1000);
    // All 1200 bytes are waiting, but only 1000 are wanted: three full blocks take 768, and the
    // fourth is cut to 1000 - 768 = 232. The remaining 200 bytes stay in the socket.
    EXPECT_EQ(blocks, (std::vector<std::int64_t>{256, 256, 256, 232}));
    EXPECT_EQ(buffer, payload.substr(0, 1000));
}

// Large reads still reach the caller as blocks of at most 256 bytes, every byte counted once.
TEST(RecvWithTimeout, CountsALargeTransferInBlocksOfAtMost256Bytes) {
    Pair pair;
    const std::string payload = testsupport::PatternBytes(300 * 1024 + 77, 5);
    // 300 KiB + 77 = 307277 bytes can exceed what the socket pair buffers, so the writes run on
    // their own thread, loop over partial writes and stop on an error.
    std::thread sender([&] {
        std::size_t sent = 0;
        while (sent < payload.size()) {
            const ssize_t n = write(pair.writer, payload.data() + sent, payload.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    });
    std::int32_t stop = 0, part = 0;
    std::vector<std::int64_t> blocks;
    std::string buffer(payload.size(), '\0');
    const auto wanted = static_cast<std::int64_t>(payload.size());
    EXPECT_EQ(RecvWithTimeout(pair.reader, buffer.data(), wanted, 8, &stop, &part, &RecordBlock, &blocks), wanted);
    sender.join();
    EXPECT_EQ(buffer, payload);
    ExpectBlocksOfAtMost256(blocks, wanted);
    // 307277 / 256 rounds down to 1200, the fewest full blocks such a transfer can take.
    EXPECT_GE(blocks.size(), payload.size() / 256);
}

// A flag raised while a read is being handed out ends the call at the next block: the count
// returned is what was called back.
TEST(RecvWithTimeout, AFlagRaisedBetweenBlocksEndsTheCallThere) {
    Pair pair;
    const std::string payload = testsupport::PatternBytes(4000, 9);
    ASSERT_EQ(write(pair.writer, payload.data(), payload.size()), 4000);
    struct Watch {
        std::int32_t part = 0;
        int blocks = 0;
    } watch;
    std::int32_t stop = 0;
    // Raises the part flag during the third callback. The expected result of 768 = 3 × 256 shows
    // the flag is checked after each block, even though all 4000 bytes are already readable.
    auto raiseAfterThree = [](std::int64_t, void* data) {
        auto* w = static_cast<Watch*>(data);
        if (++w->blocks == 3) down::WriteFlag(&w->part, 1);
    };
    std::string buffer(4000, '\0');
    EXPECT_EQ(RecvWithTimeout(pair.reader, buffer.data(), 4000, 8, &stop, &watch.part, raiseAfterThree, &watch), 768);
    EXPECT_EQ(watch.blocks, 3);
    EXPECT_EQ(buffer.substr(0, 768), payload.substr(0, 768));
}

TEST(RecvWithTimeout, EndsOnCloseWithWhatArrived) {
    Pair pair;
    testsupport::LogCapture log;
    ASSERT_EQ(write(pair.writer, "abcdef", 6), 6);
    // The close comes after the six bytes, so the reader sees the data and then end of stream.
    // That logs "Failed recv" once, and the call returns 6.
    close(pair.writer);
    pair.writer = -1;
    std::int32_t stop = 0, part = 0;
    char buffer[100];
    EXPECT_EQ(RecvWithTimeout(pair.reader, buffer, 100, 8, &stop, &part, nullptr, nullptr), 6);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    EXPECT_EQ(log.Count("Failed recv\n"), 1);
}

TEST(RecvWithTimeout, EndsAfterItsTimeOut) {
    Pair pair;
    std::int32_t stop = 0, part = 0;
    char buffer[100];
    auto start = Clock::now();
    // Nothing is ever written, so the call with a 1 s timeout returns 0 after about one second.
    EXPECT_EQ(RecvWithTimeout(pair.reader, buffer, 100, 1, &stop, &part, nullptr, nullptr), 0);
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 2.0);
}

TEST(RecvWithTimeout, LeavesPromptlyWhenAFlagIsRaised) {
    // Pass 0 raises the stop flag and pass 1 raises the part flag. Each time, 2 of the 100 wanted
    // bytes are waiting, and the raise after 300 ms must end the wait with those 2 bytes well
    // inside a second.
    for (int which = 0; which < 2; ++which) {
        Pair pair;
        ASSERT_EQ(write(pair.writer, "xy", 2), 2);
        std::int32_t stop = 0, part = 0;
        std::thread raiser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            down::WriteFlag(which == 0 ? &stop : &part, 1);
        });
        char buffer[100];
        auto start = Clock::now();
        EXPECT_EQ(RecvWithTimeout(pair.reader, buffer, 100, 8, &stop, &part, nullptr, nullptr), 2);
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
        raiser.join();
    }
}

TEST(RecvWithTimeout, ReceivesNothingWithoutBufferOrFlags) {
    Pair pair;
    ASSERT_EQ(write(pair.writer, "xy", 2), 2);
    std::int32_t stop = 0;
    char buffer[10];
    // A null buffer, a null stop flag and a null part flag each give 0. This first call passes the
    // same variable as both flags.
    EXPECT_EQ(RecvWithTimeout(pair.reader, nullptr, 10, 1, &stop, &stop, nullptr, nullptr), 0);
    EXPECT_EQ(RecvWithTimeout(pair.reader, buffer, 10, 1, nullptr, &stop, nullptr, nullptr), 0);
    EXPECT_EQ(RecvWithTimeout(pair.reader, buffer, 10, 1, &stop, nullptr, nullptr, nullptr), 0);
    // The data is still there for a proper call.
    EXPECT_EQ(RecvWithTimeout(pair.reader, buffer, 2, 1, &stop, &stop, nullptr, nullptr), 2);
}

}  // namespace
