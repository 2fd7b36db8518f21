#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

// An append-only text file that starts afresh past a size: the full file becomes "<path>.1".
// Not thread-safe: its owner serialises the calls.
class RotatingFile {
public:
    // Opens (creating it and its folder, private to the user) and appends from its end.
    bool Open(const std::string& path, std::uint64_t rotateAt);
    void Close();
    bool IsOpen() const { return fd_.Valid(); }
    // Writes one line (a line feed is added when missing) in a single write.
    void WriteLine(std::string_view text);

private:
    void Rotate();

    UniqueFd fd_;
    std::string path_;
    std::uint64_t rotateAt_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace platform
