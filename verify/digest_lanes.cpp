/*
 * Computes FileDigest's chained block digest for up to four open files on one thread, each lane
 * owning a 64 KiB buffer allocated once. Add claims a free lane and seeds its hash with the size.
 * Each Step reads the next block of every active lane and runs the groups all blocks share through
 * HashGroupsFour. It then finishes each lane's own remainder alone, and reports and frees the
 * lanes that ended or failed.
 */
#include "verify/digest_lanes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "verify/super_fast_hash.h"

namespace verify {
namespace {

constexpr std::size_t kBlockBytes = 65536;  // the digest's chained block

// Retries reads interrupted by a signal; false on an error or an early end of file, so a file that
// shrank after Add fails its lane.
bool ReadExactly(int fd, unsigned char* buffer, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::read(fd, buffer, count);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

DigestLanes::DigestLanes() {
    for (Lane& lane : lanes_) lane.block.reset(new unsigned char[kBlockBytes]);
}

bool DigestLanes::Add(int fd, std::size_t tag) {
    for (Lane& lane : lanes_) {
        if (lane.busy) continue;
        struct stat info {};
        lane.busy = true;
        lane.fd = fd;
        lane.tag = tag;
        // A bad descriptor or anything but a regular file fails the lane with nothing to read, and
        // the next Step hands its tag back with an empty digest.
        lane.failed = fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode);
        lane.left = lane.failed ? 0 : static_cast<std::uint64_t>(info.st_size);
        // Seeded with the size's low 32 bits, as FileDigest is.
        lane.hash = static_cast<std::uint32_t>(lane.left);
        lane.count = 0;
        if (!lane.failed) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        return true;
    }
    return false;
}

std::size_t DigestLanes::Busy() const {
    return static_cast<std::size_t>(
        std::count_if(std::begin(lanes_), std::end(lanes_), [](const Lane& lane) { return lane.busy; }));
}

void DigestLanes::Step(const Done& done) {
    // Ends as the smallest group count among the blocks just read: blocks of 65,536 and 10,001
    // bytes give min(16,384, 2,500) = 2,500 groups run side by side.
    std::size_t common = SIZE_MAX;
    for (Lane& lane : lanes_) {
        if (!lane.busy || lane.failed || lane.left == 0) continue;
        lane.count = lane.left < kBlockBytes ? static_cast<std::size_t>(lane.left) : kBlockBytes;
        lane.failed = !ReadExactly(lane.fd, lane.block.get(), lane.count);
        if (!lane.failed) common = std::min(common, lane.count / 4);
    }
    if (common == SIZE_MAX) common = 0;
    // The groups every piece has run side by side; a lane with nothing to hash runs a throwaway
    // chain over another's bytes, which costs nothing while the chains are what takes the time.
    const unsigned char* data[kLanes];
    std::uint32_t hash[kLanes];
    const unsigned char* any = nullptr;
    for (const Lane& lane : lanes_) {
        if (lane.busy && !lane.failed && lane.left > 0) any = lane.block.get();
    }
    if (any != nullptr && common > 0) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            const Lane& lane = lanes_[k];
            const bool hashing = lane.busy && !lane.failed && lane.left > 0;
            data[k] = hashing ? lane.block.get() : any;
            hash[k] = hashing ? lane.hash : 0;
        }
        HashGroupsFour(data, common, hash);
    }
    for (std::size_t k = 0; k < kLanes; ++k) {
        Lane& lane = lanes_[k];
        if (!lane.busy) continue;
        if (!lane.failed && lane.left > 0) {
            std::uint32_t h = any != nullptr && common > 0 ? hash[k] : lane.hash;
            // The rest of the piece, then the avalanche of a whole block or the tail of the last one.
            const std::size_t groups = lane.count / 4;
            // In that example the 65,536-byte lane hashes its other 13,884 groups here and takes
            // the avalanche. The 10,001-byte lane has no groups left and hashes its one tail byte.
            h = HashGroups(lane.block.get() + common * 4, groups - common, h);
            h = lane.count == kBlockBytes ? Avalanche(h)
                                          : SuperFastHash(lane.block.get() + groups * 4, lane.count % 4, h);
            lane.hash = h;
            lane.left -= lane.count;
        }
        // An empty file ends here at its first Step, unread, with its seed 0 as digest. The tag
        // and digest are taken and the lane reset before done runs.
        if (lane.failed || lane.left == 0) {
            const std::size_t tag = lane.tag;
            const std::optional<std::uint32_t> digest =
                lane.failed ? std::nullopt : std::optional<std::uint32_t>(lane.hash);
            lane.busy = false;
            lane.fd = -1;
            lane.failed = false;
            done(tag, digest);
        }
    }
}

}  // namespace verify
