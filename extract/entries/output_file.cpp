#include "extract/entries/output_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace extract {

OutputFile::~OutputFile() {
    Close();
}

bool OutputFile::Create(platform::UniqueFd parent, const std::string& name, unsigned permissions, std::uint64_t size) {
    Close();
    // O_EXCL: whatever stood at the name was removed before, so a link appearing there fails.
    fd_.Reset(::openat(parent.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions));
    if (!fd_) {
        return false;
    }
    parent_ = std::move(parent);
    name_ = name;
    digest_.emplace(size);
    inOrder_ = true;
    writeError_ = 0;
    return true;
}

bool OutputFile::WriteAt(const void* data, std::size_t size, std::uint64_t offset) {
    if (inOrder_ && digest_ && offset == digest_->Added()) {
        digest_->Add(data, size);
    } else {
        inOrder_ = false;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd_.Get(), p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            writeError_ = errno;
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
    return ::futimens(fd_.Get(), times) == 0;
}

std::optional<std::uint32_t> OutputFile::Digest() const {
    if (!inOrder_ || !digest_) return std::nullopt;
    return digest_->Result();
}

int OutputFile::Close() {
    if (!fd_) {
        return 0;
    }
    if (::close(fd_.Release()) != 0) {
        return errno;  // the folder and name are kept so that Discard can still remove the file
    }
    parent_.Reset();
    name_.clear();
    return 0;
}

void OutputFile::Discard() {
    fd_.Reset();
    if (parent_ && !name_.empty()) {
        ::unlinkat(parent_.Get(), name_.c_str(), 0);
    }
    parent_.Reset();
    name_.clear();
}

}  // namespace extract
