#pragma once
#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& bytes);
// Deterministic pseudo-random bytes, so fixtures are the same in every run.
std::string PatternBytes(std::size_t size, unsigned seed = 1);

// Folder of the build tree (bin/, lib/ ...) and of the sources, set by CTest.
std::filesystem::path BuildDir();
std::filesystem::path SourceDir();

}  // namespace testsupport
