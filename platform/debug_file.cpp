/*
 * Keeps an append-only log file that rotates by size. Open records the file's current size, and
 * WriteLine adds each line's written bytes to it. When the next line would pass the limit,
 * WriteLine calls Rotate, which renames the file to "<path>.1" and reopens the path. Rotate then
 * reads the size again, since another process may already have started the new file.
 */
#include "platform/debug_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

namespace platform {
namespace {

int OpenForAppend(const std::string& path) {
    // O_NOFOLLOW fails the open when the path is a symbolic link, and O_APPEND keeps every write
    // at the end even while another process writes too.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

bool RotatingFile::Open(const std::string& path, std::uint64_t rotateAt) {
    Close();
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        if (std::filesystem::create_directories(folder, ec)) {
            ::chmod(folder.c_str(), 0700);  // the log names the user's folders: keep it theirs
        }
    }
    fd_.Reset(OpenForAppend(path));
    if (!fd_) return false;
    struct stat st {};
    size_ = ::fstat(fd_.Get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    path_ = path;
    rotateAt_ = rotateAt;
    return true;
}

void RotatingFile::Close() {
    fd_.Reset();
    path_.clear();
    size_ = 0;
}

void RotatingFile::Rotate() {
    // Another process may rotate the same file: a failed rename only means it did.
    std::rename(path_.c_str(), (path_ + ".1").c_str());
    fd_.Reset(OpenForAppend(path_));
    struct stat st {};
    size_ = fd_ && ::fstat(fd_.Get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void RotatingFile::WriteLine(std::string_view text) {
    if (!fd_) return;
    std::string line(text);
    if (line.empty() || line.back() != '\n') line += '\n';
    // The size_ > 0 test keeps a line longer than rotateAt from rotating an empty file again and
    // again. With rotateAt 4194304 and size_ 4194300, a 10-byte line gives 4194310, so the file
    // rotates first.
    if (size_ > 0 && size_ + line.size() > rotateAt_) {
        Rotate();
        if (!fd_) return;
    }
    ssize_t n = ::write(fd_.Get(), line.data(), line.size());
    if (n > 0) size_ += static_cast<std::uint64_t>(n);
}

}  // namespace platform
