#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace extract {

// The bytes of an archive served from somewhere other than a file of its own: the reader asks
// for them piece by piece, anywhere in the archive.
class ArchiveSource {
public:
    virtual ~ArchiveSource() = default;

    // The archive's length in bytes.
    virtual std::uint64_t Size() const = 0;

    // Gives up to `wanted` (> 0) bytes from `offset` (< Size()) in `*data`, valid until the next
    // call, and their count in `*size` (at least 1); false when they cannot be had, and Error()
    // says why.
    virtual bool Read(std::uint64_t offset, std::size_t wanted, const void** data, std::size_t* size) = 0;

    virtual std::string Error() const = 0;
};

}  // namespace extract
