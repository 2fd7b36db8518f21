#include "bench/extract/contenders.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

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
    rusage usage {};
    bool ok = wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    double wall = Seconds(start);
    return ok ? Timing{wall, CpuSeconds(usage)} : Timing{};
}

Timing RunExtract7z(const fs::path& archive, const fs::path& out) {
    // With the installer's receiver, as the workflow runs it (no window to post to here).
    extract::CDeCompressProgress progress;
    rusage before {};
    rusage after {};
    getrusage(RUSAGE_SELF, &before);
    auto start = Clock::now();
    int result = extract::Extract7z(out.c_str(), archive.c_str(), &progress);
    double wall = Seconds(start);
    getrusage(RUSAGE_SELF, &after);
    return result == 0 ? Timing{wall, CpuSeconds(after) - CpuSeconds(before)} : Timing{};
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
    return {{"Extract7z", RunExtract7z}, {"bsdtar -xf", RunBsdtar}, {"7zz x", Run7zz}};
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
