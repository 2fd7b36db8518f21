#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace publisher {

// A file opened for reading; closed with its last owner.
class OpenFile {
public:
    static std::shared_ptr<OpenFile> Open(const std::filesystem::path& file);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    std::uint64_t size() const { return size_; }
    // Reads up to `count` bytes at `offset`; the number read, 0 at the end, -1 on error.
    long long ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const;

private:
    OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
};

}  // namespace publisher
