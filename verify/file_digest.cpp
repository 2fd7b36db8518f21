#include "verify/file_digest.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/unique_fd.h"
#include "verify/running_digest.h"
#include "verify/super_fast_hash.h"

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

namespace {

// One file of a pair being digested: what is left of it and its chained hash so far.
struct Stream {
    int fd = -1;
    std::uint64_t left = 0;
    std::uint32_t hash = 0;
    bool failed = false;
    std::size_t count = 0;  // bytes of the current piece in `block`
    std::unique_ptr<unsigned char[]> block{new unsigned char[kReadBytes]};

    bool Open(int file) {
        struct stat info {};
        if (file < 0 || ::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) return false;
        ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
        fd = file;
        left = static_cast<std::uint64_t>(info.st_size);
        hash = static_cast<std::uint32_t>(left);
        return true;
    }
    bool Going() const { return fd >= 0 && !failed && left > 0; }
    bool ReadPiece() {
        count = left < kReadBytes ? static_cast<std::size_t>(left) : kReadBytes;
        failed = !ReadExactly(fd, block.get(), count);
        return !failed;
    }
    // After the piece's first `done` groups were hashed into `hash`: the rest of it, and the
    // avalanche (a whole block) or the tail (the file's last, shorter piece).
    void FinishPiece(std::size_t done) {
        const std::size_t groups = count / 4;
        hash = HashGroups(block.get() + done * 4, groups - done, hash);
        hash = count == kReadBytes ? Avalanche(hash) : SuperFastHash(block.get() + groups * 4, count % 4, hash);
        left -= count;
    }
    std::optional<std::uint32_t> Result() const {
        if (fd < 0 || failed) return std::nullopt;
        return hash;
    }
};

}  // namespace

std::array<std::optional<std::uint32_t>, 2> ReadFileDigestPair(int fdA, int fdB) {
    Stream a, b;
    a.Open(fdA);
    b.Open(fdB);
    // Piece by piece, both chains on one core while both files have bytes left.
    while (a.Going() && b.Going()) {
        const bool readA = a.ReadPiece(), readB = b.ReadPiece();
        if (!readA || !readB) {
            if (readA) a.FinishPiece(0);
            if (readB) b.FinishPiece(0);
            break;
        }
        const std::size_t common = std::min(a.count, b.count) / 4;
        HashGroupsPair(a.block.get(), b.block.get(), common, &a.hash, &b.hash);
        a.FinishPiece(common);
        b.FinishPiece(common);
    }
    for (Stream* s : {&a, &b}) {
        while (s->Going() && s->ReadPiece()) s->FinishPiece(0);
    }
    return {a.Result(), b.Result()};
}

std::uint32_t FileDigest(const std::string& path) {
    return ReadFileDigest(path).value_or(0);
}

}  // namespace verify
