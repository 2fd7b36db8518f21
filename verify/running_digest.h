#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace verify {

// FileDigest of bytes as they pass by (while they are written), for a file whose size is known
// before its first byte: the chained digest is seeded with the size.
class RunningDigest {
public:
    explicit RunningDigest(std::uint64_t size);
    RunningDigest(RunningDigest&&) noexcept = default;
    RunningDigest& operator=(RunningDigest&&) noexcept = default;

    // The next `count` bytes of the file, in order.
    void Add(const void* data, std::size_t count);
    std::uint64_t Added() const { return added_; }
    // The digest when exactly the announced size was added; empty otherwise.
    std::optional<std::uint32_t> Result() const;

private:
    static constexpr std::size_t kBlockBytes = 65536;
    std::uint64_t size_;
    std::uint64_t added_ = 0;
    std::uint32_t hash_;
    std::unique_ptr<unsigned char[]> block_;  // a started block, until it is whole
    std::size_t held_ = 0;
};

}  // namespace verify
