#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace extract {

// Removes whatever non-folder sits at `path` (a read-only file or a symbolic link included).
// True when nothing is left there.
bool RemoveExisting(const std::string& path);

// One output file being written. Always created new, never through a symbolic link at its path.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The system applies the user's umask to `permissions`. Returns false with errno set.
    bool Create(const std::string& path, unsigned permissions);
    bool WriteAt(const void* data, std::size_t size, std::uint64_t offset);
    // Sets the last-write time; the access time stays as it is.
    bool SetModified(const timespec& when);
    // Returns 0 or the errno of the failed close.
    int Close();
    // Closes and deletes the file being written (or whose close failed): its bytes cannot be trusted.
    void Discard();
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace extract
