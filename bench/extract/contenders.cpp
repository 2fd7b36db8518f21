#include "bench/extract/contenders.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "extract/format/block_layout.h"
#include "extract/plain/decoded_extraction.h"
#include "extract/decompress_progress.h"
#include "extract/extract7z.h"

namespace bench {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double CpuSeconds(const rusage& usage) {
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs a program with its output discarded and times it.
Timing RunQuietly(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid < 0) {
        return {};
    }
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    bool ok = wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    double wall = Seconds(start);
    return ok ? Timing{wall, CpuSeconds(usage)} : Timing{};
}

// Times an extraction in this process, `extract` giving its result.
template <typename Extract>
Timing RunHere(Extract extract) {
    rusage before{};
    rusage after{};
    getrusage(RUSAGE_SELF, &before);
    auto start = Clock::now();
    int result = extract();
    double wall = Seconds(start);
    getrusage(RUSAGE_SELF, &after);
    return result == 0 ? Timing{wall, CpuSeconds(after) - CpuSeconds(before)} : Timing{};
}

Timing RunExtract7z(const fs::path& archive, const fs::path& out) {
    // With the installer's receiver, as the workflow runs it (no window to post to here).
    extract::CDeCompressProgress progress;
    return RunHere([&] { return extract::Extract7z(out.c_str(), archive.c_str(), &progress); });
}

// Every entry in one pass through libarchive, never decoding a stream on several threads.
Timing RunOnePass(const fs::path& archive, const fs::path& out) {
    extract::CDeCompressProgress progress;
    return RunHere([&] { return extract::Extract7zEntries(out.c_str(), archive.c_str(), &progress, nullptr); });
}

// The archive's blocks decoded beforehand, as a decoder that ran during the download leaves them:
// a file of their bytes (made once, by the 7z program) and their spans from the archive's headers.
class DecodedFile final : public extract::DecodedBlocks {
public:
    DecodedFile(const fs::path& archive, const fs::path& bytes) : fd_(open(bytes.c_str(), O_RDONLY | O_CLOEXEC)) {
        std::optional<extract::SevenZipHeaders> headers = extract::ReadSevenZipHeaders(archive);
        std::uint64_t at = 32;
        for (std::size_t i = 0; headers && i < headers->folders.size(); ++i) {
            blocks_.push_back({at, headers->packSizes.at(i), headers->folders[i].unpackSize});
            at += headers->packSizes[i];
        }
    }
    ~DecodedFile() override {
        if (fd_ >= 0) close(fd_);
    }
    bool Read(std::uint64_t offset, void* buffer, std::size_t length) override {
        auto* to = static_cast<char*>(buffer);
        while (length > 0) {
            const ssize_t n = pread(fd_, to, length, static_cast<off_t>(offset));
            if (n <= 0) return false;
            to += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool WaitForBlock(std::size_t index, Block* block) override {
        if (index >= blocks_.size()) return false;
        *block = blocks_[index];
        return true;
    }

private:
    int fd_;
    std::vector<Block> blocks_;
};

// "<archive>.decoded": the unpacked bytes of every entry in archive order, which are the blocks'
// bytes one after the other; made by the 7z program the first time.
fs::path DecodedBytes(const fs::path& archive) {
    fs::path bytes = archive.string() + ".decoded";
    if (fs::exists(bytes)) return bytes;
    const fs::path part = bytes.string() + ".part";
    pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        const int out = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_WRONLY);
        dup2(out, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("7z", "7z", "x", "-so", archive.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    fs::rename(part, bytes);
    return bytes;
}

Timing RunExtract7zDecoded(const fs::path& archive, const fs::path& out) {
    const fs::path bytes = DecodedBytes(archive);
    if (bytes.empty()) return {};
    DecodedFile decoded(archive, bytes);
    extract::CDeCompressProgress progress;
    return RunHere([&] { return extract::Extract7zDecoded(out.c_str(), archive.c_str(), decoded, &progress); });
}

Timing RunBsdtar(const fs::path& archive, const fs::path& out) {
    fs::create_directories(out);
    return RunQuietly({"bsdtar", "-xf", archive.string(), "-C", out.string()});
}

Timing Run7zz(const fs::path& archive, const fs::path& out) {
    return RunQuietly({"7zz", "x", "-y", "-o" + out.string(), archive.string()});
}

}  // namespace

std::vector<Contender> Contenders() {
    return {{"Extract7z", RunExtract7z},
            {"one pass", RunOnePass},
            {"bsdtar -xf", RunBsdtar},
            {"7zz x", Run7zz},
            {"decoded", RunExtract7zDecoded}};
}

std::uint64_t TreeBytes(const fs::path& root) {
    std::uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) {
            total += e.file_size();
        }
    }
    return total;
}

}  // namespace bench
