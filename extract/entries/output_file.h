#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "platform/unique_fd.h"
#include "verify/running_digest.h"

namespace extract {

// One output file being written. Always created new as `name` in the folder handle `parent`,
// never through a symbolic link.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The system applies the user's umask to `permissions`. Returns false with errno set.
    // `size` is the size the entry announces: the digest of the written bytes is seeded with it.
    bool Create(platform::UniqueFd parent, const std::string& name, unsigned permissions, std::uint64_t size = 0);
    bool WriteAt(const void* data, std::size_t size, std::uint64_t offset);
    // Sets the last-write time; the access time stays as it is.
    bool SetModified(const timespec& when);
    // FileDigest of the bytes written, when they were written in order and to the announced size.
    std::optional<std::uint32_t> Digest() const;
    bool Stat(struct stat* out) const { return ::fstat(fd_.Get(), out) == 0; }
    // Returns 0 or the errno of the failed close.
    int Close();
    // Closes and deletes the file being written (or whose close failed): its bytes cannot be trusted.
    void Discard();
    bool IsOpen() const { return fd_.Valid(); }
    // The errno of the last failed write (0 when none failed).
    int WriteError() const { return writeError_; }

private:
    platform::UniqueFd fd_;
    platform::UniqueFd parent_;  // kept until the file is closed well, so Discard can still remove it
    std::string name_;
    std::optional<verify::RunningDigest> digest_;
    bool inOrder_ = true;  // every write went on where the last one ended
    int writeError_ = 0;
};

}  // namespace extract
