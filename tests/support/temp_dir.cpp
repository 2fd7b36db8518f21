/*
 * Provides file helpers for tests: self-deleting temporary folders, whole-file reads and writes,
 * reproducible byte fixtures, and tree paths taken from the environment.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty falls back to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/morvane-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in the buffer with the name it created.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Read-only entries made by a test must not survive it.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Each folder gets owner permissions when it is visited, before the iterator descends into
        // it. This lets both the iteration and remove_all get through read-only folders.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string PatternBytes(std::size_t size, unsigned seed) {
    // std::mt19937 is fully defined by the standard, so a given seed yields the same bytes on
    // every platform.
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out) {
        // Only the low 8 bits of each 32-bit output are used, one output per byte.
        c = static_cast<char>(gen() & 0xFF);
    }
    return out;
}

static std::filesystem::path FromEnv(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset.
    return v && *v ? std::filesystem::path(v) : std::filesystem::path(fallback);
}

std::filesystem::path BuildDir() {
    // The fallback is relative, so it is resolved against the working directory.
    return FromEnv("MORVANE_BUILD_DIR", "build");
}
std::filesystem::path SourceDir() {
    return FromEnv("MORVANE_SOURCE_DIR", ".");
}

}  // namespace testsupport
