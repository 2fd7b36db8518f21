#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/unique_fd.h"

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
    bool Create(platform::UniqueFd parent, const std::string& name, unsigned permissions);
    bool WriteAt(const void* data, std::size_t size, std::uint64_t offset);
    // Sets the last-write time; the access time stays as it is.
    bool SetModified(const timespec& when);
    // Returns 0 or the errno of the failed close.
    int Close();
    // Closes and deletes the file being written (or whose close failed): its bytes cannot be trusted.
    void Discard();
    bool IsOpen() const { return fd_.Valid(); }

private:
    platform::UniqueFd fd_;
    platform::UniqueFd parent_;  // kept until the file is closed well, so Discard can still remove it
    std::string name_;
};

}  // namespace extract
