#include "verify/running_digest.h"

#include <cstring>

#include "verify/super_fast_hash.h"

namespace verify {

RunningDigest::RunningDigest(std::uint64_t size)
    : size_(size), hash_(static_cast<std::uint32_t>(size)), block_(new unsigned char[kBlockBytes]) {}

void RunningDigest::Add(const void* data, std::size_t count) {
    const auto* p = static_cast<const unsigned char*>(data);
    added_ += count;
    if (held_ > 0) {
        const std::size_t take = count < kBlockBytes - held_ ? count : kBlockBytes - held_;
        std::memcpy(block_.get() + held_, p, take);
        held_ += take;
        p += take;
        count -= take;
        if (held_ < kBlockBytes) return;
        hash_ = Avalanche(HashGroups(block_.get(), kBlockBytes / 4, hash_));
        held_ = 0;
    }
    // Whole blocks straight from the caller's buffer; the rest waits for more bytes.
    for (; count >= kBlockBytes; p += kBlockBytes, count -= kBlockBytes) {
        hash_ = Avalanche(HashGroups(p, kBlockBytes / 4, hash_));
    }
    std::memcpy(block_.get(), p, count);
    held_ = count;
}

std::optional<std::uint32_t> RunningDigest::Result() const {
    if (added_ != size_) return std::nullopt;
    // The remainder is hashed with the running value as its seed; a whole last block already was.
    return held_ == 0 ? hash_ : SuperFastHash(block_.get(), held_, hash_);
}

}  // namespace verify
