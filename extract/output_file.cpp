/*
 * Writes one extracted file through a raw descriptor: Create makes it new, WriteAt fills it at
 * given offsets, SetModified stamps it, and Close or Discard ends it. The path is kept until a
 * close succeeds, so Discard can still delete a file whose close failed.
 */
#include "extract/output_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace extract {

bool RemoveExisting(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // An absent path counts as already removed; any other lstat failure does not.
        return errno == ENOENT;
    }
    // On this system a file's own write bits do not guard its removal, only its folder's.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

OutputFile::~OutputFile() {
    Close();
}

bool OutputFile::Create(const std::string& path, unsigned permissions) {
    Close();
    // O_EXCL with O_NOFOLLOW fails on anything already at the path, a symbolic link included.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (fd_ < 0) {
        return false;
    }
    path_ = path;
    return true;
}

bool OutputFile::WriteAt(const void* data, std::size_t size, std::uint64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // A short write resumes where it stopped: 100 bytes with 60 written go on with 40 at
        // offset+60; EINTR retries.
        ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool OutputFile::SetModified(const timespec& when) {
    timespec times[2] = {{0, UTIME_OMIT}, when};
    return ::futimens(fd_, times) == 0;
}

int OutputFile::Close() {
    if (fd_ < 0) {
        return 0;
    }
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) {
        return errno;  // the path is kept so that Discard can still remove the file
    }
    path_.clear();
    return 0;
}

void OutputFile::Discard() {
    std::string path = std::move(path_);
    path_.clear();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path.empty()) {
        ::unlink(path.c_str());
    }
}

}  // namespace extract
