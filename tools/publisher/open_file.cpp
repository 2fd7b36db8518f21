/*
 * Holds a read-only descriptor of a regular file, with its size taken once when it is opened.
 * Reads use pread at explicit offsets, so a shared OpenFile keeps no file position and concurrent
 * readers cannot move each other's reads.
 */
#include "tools/publisher/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace publisher {

std::shared_ptr<OpenFile> OpenFile::Open(const std::filesystem::path& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::shared_ptr<OpenFile>(new OpenFile(fd, static_cast<std::uint64_t>(info.st_size)));
}

OpenFile::~OpenFile() {
    close(fd_);
}

long long OpenFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const {
    for (;;) {
        const ssize_t n = pread(fd_, buffer, count, static_cast<off_t>(offset));
        // A read interrupted by a signal is retried; any other failure returns -1.
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace publisher
