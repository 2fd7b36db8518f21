#pragma once
#include <filesystem>
#include <string>

namespace publisher {

// A new folder under $TMPDIR (or /tmp), removed with its contents at the end of the scope.
// path() is empty when it could not be made.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace publisher
