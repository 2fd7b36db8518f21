#include "verify/file_digest.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "verify/running_digest.h"

namespace verify {
namespace {

constexpr std::size_t kReadBytes = 65536;

// Fills `buffer` with exactly `count` bytes; false on a read error or an early end of file.
bool ReadExactly(int fd, unsigned char* buffer, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::read(fd, buffer, count);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        buffer += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::optional<std::uint32_t> ReadFileDigest(const std::string& path) {
    // Non-blocking so that opening a FIFO does not wait for a writer; regular files ignore it.
    const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return file ? ReadFileDigest(file.Get()) : std::nullopt;
}

std::optional<std::uint32_t> ReadFileDigest(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    const auto size = static_cast<std::uint64_t>(info.st_size);
    RunningDigest digest(size);
    alignas(64) unsigned char block[kReadBytes];
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t count = left < kReadBytes ? static_cast<std::size_t>(left) : kReadBytes;
        if (!ReadExactly(fd, block, count)) {
            return std::nullopt;
        }
        digest.Add(block, count);
        left -= count;
    }
    return digest.Result();
}

std::uint32_t FileDigest(const std::string& path) {
    return ReadFileDigest(path).value_or(0);
}

}  // namespace verify
