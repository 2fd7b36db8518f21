/*
 * Tests WriteAll and WriteAllAt, which write a whole buffer to a descriptor and report success as
 * a bool. The first test forces short and interrupted writes through a slowly read pipe while a
 * fast timer signal fires. The second uses /dev/full to check that failure returns false with
 * errno still set. The third checks that a positional write replaces only its own bytes and leaves
 * the file position alone.
 */
#include "platform/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace {

void Ignore(int) {}

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // Derives each byte from its index, so the data varies along its length instead of being one
    // repeated byte.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}

// A pipe read slowly while a timer keeps interrupting the writer: the writes come back short
// or with EINTR, and every byte must still arrive once, in order.
TEST(WriteAll, GoesOnAfterShortWritesAndInterruptions) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    platform::UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    // 4 MiB is far more than a pipe buffer holds, so the writer must block, and be interrupted,
    // many times.
    const std::string bytes = Pattern(4 << 20);

    struct sigaction interrupt {
    }, old{};
    interrupt.sa_handler = Ignore;  // no SA_RESTART: a blocked write returns early
    ASSERT_EQ(::sigaction(SIGALRM, &interrupt, &old), 0);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);

    std::string received;
    std::thread reader([&] {
        ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the writer alone takes the alarms
        char block[4096];
        ssize_t n;
        while ((n = ::read(readEnd.Get(), block, sizeof block)) > 0) {
            received.append(block, static_cast<std::size_t>(n));
            // Pauses 2 ms roughly every 256 KiB read, so the pipe fills up and the writer sits
            // blocked while the timer fires.
            if (received.size() % (256 << 10) < sizeof block) ::usleep(2000);
        }
    });
    // Raises SIGALRM every 500 microseconds while WriteAll runs, and the timer is stopped right
    // after.
    itimerval every{{0, 500}, {0, 500}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    const bool written = platform::WriteAll(writeEnd.Get(), bytes);
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    // Closing the write end gives the reader end of file, which ends its loop. The old handler is
    // put back only after the reader has joined.
    writeEnd.Reset();
    reader.join();
    ::sigaction(SIGALRM, &old, nullptr);

    EXPECT_TRUE(written);
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes);
}

TEST(WriteAll, AFullDiskIsAFailureWithItsCause) {
    platform::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    errno = 0;
    EXPECT_FALSE(platform::WriteAll(full.Get(), "abc"));
    // /dev/full fails every write with ENOSPC, and WriteAll must leave that cause in errno.
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(platform::WriteAllAt(full.Get(), "abc", 0));
    EXPECT_TRUE(platform::WriteAll(full.Get(), "")) << "nothing to write is done at once";
}

TEST(WriteAll, AtAnOffsetLeavesTheRestAndThePosition) {
    testsupport::TempDir dir;
    const std::string path = (dir / "f").string();
    platform::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    ASSERT_TRUE(platform::WriteAll(file.Get(), "0123456789"));
    ASSERT_TRUE(platform::WriteAllAt(file.Get(), "abc", 3));
    ASSERT_TRUE(platform::WriteAll(file.Get(), "XY"));
    char back[13] = {};
    // WriteAllAt put abc over 345 without moving the file position, so XY lands at offset 10,
    // right after the first ten bytes.
    ASSERT_EQ(::pread(file.Get(), back, 12, 0), 12);
    EXPECT_EQ(std::string(back), "012abc6789XY");
}

}  // namespace
