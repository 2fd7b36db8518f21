/*
 * Drives the system 7z program and inspects its archives for the extraction tests. Run7z forks a
 * child that runs /usr/bin/7z inside a folder, with standard input taken from a file or /dev/null,
 * standard output sent into a pipe the parent drains, and standard error discarded; List7z and
 * Make7z build their argument lists on top of it. Lzma2Restarts reads the archive headers through
 * extract::ReadSevenZipHeaders, then walks the first packed stream chunk by chunk with an
 * Lzma2ChunkWalk. MakeBombArchive and BuildSampleTree write input files, and CompareTrees reports
 * how two extracted trees differ.
 */
#include "tests/extract/seven_zip_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>

#include "extract/format/block_layout.h"
#include "extract/decode/lzma2_chunks.h"
#include "tests/support/temp_dir.h"

namespace extracttest {
namespace fs = std::filesystem;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::WriteFile;

int Run7z(const fs::path& folder, const std::vector<std::string>& args, std::string* output, const fs::path& input) {
    std::vector<std::string> all{"7z"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // One extra slot holds the nullptr that ends execv's argument list; the pointers refer into
    // `all`, which must stay alive until execv.
    argv.reserve(all.size() + 1);
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    // Child side: stdin comes from `input` or /dev/null, and stdout goes to the pipe only when the
    // caller wants the text.
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        int in = input.empty() ? null : open(input.c_str(), O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(output != nullptr ? pipeFds[1] : null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(pipeFds[0]);
        // When chdir fails or execv returns, the child exits with 127, which the parent reports as
        // exit code 127 and not -1.
        if (chdir(folder.c_str()) == 0) {
            execv("/usr/bin/7z", argv.data());
        }
        _exit(127);
    }
    // The parent must close its own copy of the write end, or read would never see end of file.
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t n;
    // The pipe is drained before waitpid so that a child with much output cannot block on a full
    // pipe.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        if (output != nullptr) {
            output->append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(pipeFds[0]);
    int status = 0;
    // A failed wait or a child killed by a signal gives -1, the same as a failed fork.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

std::string List7z(const fs::path& archive) {
    std::string listing;
    // The exit code is ignored, so a failed listing comes back empty or partial.
    Run7z(archive.parent_path(), {"l", "-slt", archive.string()}, &listing);
    return listing;
}

bool Make7z(const fs::path& folder, const fs::path& archive, const std::vector<std::string>& switches,
            const std::vector<std::string>& inputs) {
    std::vector<std::string> args{"a", "-y", archive.string()};
    args.insert(args.end(), switches.begin(), switches.end());
    args.insert(args.end(), inputs.begin(), inputs.end());
    // Any nonzero exit from 7z counts as failure.
    return Run7z(folder, args) == 0;
}

std::vector<std::uint64_t> Lzma2Restarts(const fs::path& archive) {
    const std::optional<extract::SevenZipHeaders> headers = extract::ReadSevenZipHeaders(archive.string());
    if (!headers || headers->packSizes.empty()) return {};
    const std::string bytes = ReadFile(archive);
    // Pack positions count from the end of the fixed 32-byte signature header. For example,
    // packPos 0 and packSizes[0] 1000 in a 900-byte file give start 32 and limit min(1032, 900) =
    // 900.
    const std::uint64_t start = 32 + headers->packPos;
    const std::uint64_t limit = std::min<std::uint64_t>(start + headers->packSizes[0], bytes.size());
    std::vector<std::uint64_t> out;
    extract::Lzma2ChunkWalk walk;
    // Each chunk is parsed at the walk's current offset inside the stream, with only the bytes
    // left before the limit.
    while (start + walk.Position() < limit) {
        const auto* at = reinterpret_cast<const std::uint8_t*>(bytes.data()) + start + walk.Position();
        const std::optional<extract::Lzma2Chunk> chunk = extract::ReadLzma2Chunk(at, limit - start - walk.Position());
        // An unreadable chunk gives an empty result, the same as a stream that is not LZMA2.
        if (!chunk) return {};
        const extract::Lzma2ChunkWalk::Step step = walk.Take(*chunk);
        if (step.restartPacked) out.push_back(*step.restartPacked);
        // Only the end chunk returns the offsets gathered so far; reaching the limit without one
        // falls through to the empty result.
        if (chunk->end) return out;
    }
    return {};
}

fs::path MakeBombArchive(const fs::path& folder) {
    fs::create_directories(folder / "make");
    const int fd = open((folder / "make" / "zeros.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return {};
    // 64 << 20 is 67108864 bytes. ftruncate extends the file with zeros without writing them, and
    // together with the 6 bytes of "small\n" this matches kBombUnpackedSize.
    const bool sized = ftruncate(fd, 64 << 20) == 0;
    close(fd);
    WriteFile(folder / "make" / "small.txt", "small\n");
    const fs::path archive = folder / "bomb.7z";
    return sized && Make7z(folder / "make", archive, {"-mx=1"}, {"small.txt", "zeros.bin"}) ? archive : fs::path();
}

void BuildSampleTree(const fs::path& root) {
    fs::create_directories(root / "docs");
    fs::create_directories(root / "bin" / "x86");
    fs::create_directories(root / "data" / "deep" / "er");
    fs::create_directories(root / "emptydir");
    fs::create_directories(root / "Ünïcødé");
    std::string text;
    // 3000 numbered lines of repeated text give compressible data; level.dat mixes the first 5000
    // characters of it with 5000 pattern bytes.
    for (int i = 0; i < 3000; ++i) {
        text += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
    }
    WriteFile(root / "docs" / "readme.txt", text);
    WriteFile(root / "bin" / "x86" / "game.bin", PatternBytes(300 * 1024, 7));
    WriteFile(root / "data" / "deep" / "er" / "level.dat", text.substr(0, 5000) + PatternBytes(5000, 3));
    WriteFile(root / "empty.txt", "");
    WriteFile(root / "Ünïcødé" / "файл.txt", "non-ASCII names survive\n");
    WriteFile(root / "run.sh", "#!/bin/sh\necho started\n");
    fs::permissions(root / "run.sh", fs::perms(0755));
    WriteFile(root / "docs" / "locked.txt", "read only\n");
    fs::permissions(root / "docs" / "locked.txt", fs::perms(0444));
    // Both the access time and the modification time are set to kStoredTime, with nanoseconds
    // zero.
    timespec times[2] = {{kStoredTime, 0}, {kStoredTime, 0}};
    utimensat(AT_FDCWD, (root / "docs" / "readme.txt").c_str(), times, 0);
}

std::vector<std::string> CompareTrees(const fs::path& expected, const fs::path& actual) {
    std::vector<std::string> differences;
    std::set<std::string> seen;
    // In the first pass each entry of `expected` is looked up in `actual`. Only the bytes of
    // regular files are compared, not their modes or times.
    for (const auto& e : fs::recursive_directory_iterator(expected)) {
        fs::path rel = fs::relative(e.path(), expected);
        seen.insert(rel.string());
        fs::path other = actual / rel;
        if (e.is_directory()) {
            if (!fs::is_directory(other)) {
                differences.push_back("missing folder " + rel.string());
            }
        } else if (!fs::is_regular_file(other)) {
            differences.push_back("missing file " + rel.string());
        } else if (ReadFile(e.path()) != ReadFile(other)) {
            differences.push_back("different bytes in " + rel.string());
        }
    }
    // In the second pass any path of `actual` not recorded in the first pass is reported as extra.
    for (const auto& a : fs::recursive_directory_iterator(actual)) {
        std::string rel = fs::relative(a.path(), actual).string();
        if (!seen.count(rel)) {
            differences.push_back("extra " + rel);
        }
    }
    return differences;
}

}  // namespace extracttest
