#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace verify {

// FileDigest of up to four open files at once on one thread: a piece of each is read in turn and
// their hash chains run side by side, as the digest of one file is serial and leaves most of a
// core idle. A caller keeps the lanes full (Add whenever one is free) and calls Step until none
// is busy.
class DigestLanes {
public:
    static constexpr std::size_t kLanes = 4;
    using Done = std::function<void(std::size_t tag, std::optional<std::uint32_t> digest)>;

    DigestLanes();

    // Starts the file open at `fd` (read from its current offset, to the size it has now; the
    // caller keeps it open until its digest is handed back) in a free lane; false when none is
    // free. A file that is not a regular one is handed back empty at the next Step.
    bool Add(int fd, std::size_t tag);
    std::size_t Busy() const;

    // Reads and hashes the next piece (64 KiB at most) of every busy file; `done(tag, digest)` for
    // each that ended, its lane free again. The digest is empty when the file could not be read
    // to its size.
    void Step(const Done& done);

private:
    struct Lane {
        bool busy = false;
        int fd = -1;
        std::size_t tag = 0;
        std::uint64_t left = 0;
        std::uint32_t hash = 0;
        bool failed = false;
        std::size_t count = 0;  // bytes of the current piece
        std::unique_ptr<unsigned char[]> block;
    };
    Lane lanes_[kLanes];
};

}  // namespace verify
