#include "verify/file_digest.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "verify/super_fast_hash.h"

namespace verify {
namespace {

constexpr std::size_t kBlockBytes = 65536;

// Owns the descriptor so every return path closes it.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path)
        // Non-blocking so that opening a FIFO does not wait for a writer; regular files ignore it.
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    // Reads through `fd` without owning it.
    explicit ReadOnlyFile(int fd) : fd_(fd), owned_(false) {}
    ~ReadOnlyFile() {
        if (fd_ >= 0 && owned_) {
            ::close(fd_);
        }
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int fd() const { return fd_; }

    // Fills `buffer` with exactly `count` bytes; false on a read error or an early end of file.
    bool ReadExactly(unsigned char* buffer, std::size_t count) {
        while (count > 0) {
            const ssize_t got = ::read(fd_, buffer, count);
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

private:
    int fd_;
    bool owned_ = true;
};

}  // namespace

std::optional<std::uint32_t> ReadFileDigest(const std::string& path) {
    ReadOnlyFile file(path);
    return file.fd() < 0 ? std::nullopt : ReadFileDigest(file.fd());
}

std::optional<std::uint32_t> ReadFileDigest(int fd) {
    ReadOnlyFile file(fd);
    struct stat info {};
    if (file.fd() < 0 || ::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);

    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::uint32_t hash = static_cast<std::uint32_t>(size);
    alignas(64) unsigned char block[kBlockBytes];
    for (std::uint64_t blocks = size >> 16; blocks > 0; --blocks) {
        if (!file.ReadExactly(block, kBlockBytes)) {
            return std::nullopt;
        }
        hash = Avalanche(HashGroups(block, kBlockBytes / 4, hash));
    }
    const std::size_t rest = static_cast<std::size_t>(size & 0xFFFF);
    if (rest == 0) {
        return hash;
    }
    if (!file.ReadExactly(block, rest)) {
        return std::nullopt;
    }
    return SuperFastHash(block, rest, hash);
}

std::uint32_t FileDigest(const std::string& path) {
    return ReadFileDigest(path).value_or(0);
}

}  // namespace verify
