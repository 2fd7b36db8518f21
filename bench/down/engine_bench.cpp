// Throughput and CPU time of NN_Down_nn against the curl program, both fetching one 1 GiB file
// and four 256 MiB files at once from nginx over loopback HTTPS, in alternating rounds.
//
// usage: engine_bench [ROUNDS] [WORK_DIR]
// Defaults: 5 rounds in $TMPDIR/morvane-engine-bench, removed at the end; a WORK_DIR given is
// kept, so that later runs reuse its 2 GiB of source files.
// Needs nginx and curl on the PATH and morvane-publisher beside this program (for certificates).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_common.h"
#include "down/down_api.h"
#include "tests/down/nginx_server.h"
#include "tests/down/run_program.h"

namespace {

namespace fs = std::filesystem;
using downtest::RunProgram;
using bench::Median;
using bench::Sample;

// A file served from www and fetched in every run, with the exact size AllComplete expects.
struct BenchFile {
    std::string name;
    std::int64_t size;
};

// Five files totalling 2 GiB (2147483648 bytes), all requested together in each engine run and
// each curl run.
const std::vector<BenchFile> kFiles = {
    {"big.bin", 1LL << 30},   {"part1.bin", 1LL << 28}, {"part2.bin", 1LL << 28},
    {"part3.bin", 1LL << 28}, {"part4.bin", 1LL << 28},
};

// Incompressible bytes, made fast (xorshift), so TLS and disk see real work.
bool MakeFile(const fs::path& path, std::int64_t size, std::uint64_t seed) {
    // An existing file of the right size is reused without checking its content, which is what
    // lets a kept WORK_DIR skip rewriting 2 GiB.
    if (fs::exists(path) && static_cast<std::int64_t>(fs::file_size(path)) == size) {
        return true;
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    // Holds 131072 64-bit words, 1 MiB, so each fwrite hands over one full MiB except possibly the
    // last.
    std::vector<std::uint64_t> block(1 << 17);
    // A different seed gives each file different bytes; main passes 1 to 5.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (std::int64_t done = 0; done < size;) {
        for (auto& v : block) {
            // One xorshift64 step with shifts 13, 7 and 17; every word of the block gets a fresh
            // step.
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        // Trims the last write to the bytes still missing; the sizes here are whole MiB, so every
        // write is full.
        std::size_t bytes = static_cast<std::size_t>(std::min<std::int64_t>(size - done, block.size() * 8));
        if (std::fwrite(block.data(), 1, bytes, out) != bytes) {
            std::fclose(out);
            return false;
        }
        done += static_cast<std::int64_t>(bytes);
    }
    return std::fclose(out) == 0;
}

// Compares sizes only; a missing file makes file_size report an error value that never equals a
// real size, so it counts as incomplete.
bool AllComplete(const fs::path& dir) {
    for (const auto& f : kFiles) {
        std::error_code ec;
        if (static_cast<std::int64_t>(fs::file_size(dir / f.name, ec)) != f.size) {
            return false;
        }
    }
    return true;
}

Sample RunEngine(const downtest::NginxServer& server, const fs::path& dir) {
    // All URLs go in one string, each followed by CRLF, so one NN_Down_nn call fetches the five
    // files.
    std::string urls;
    for (const auto& f : kFiles) urls += server.Url("/" + f.name) + "\r\n";
    // The engine prints its percentages; they are not what is measured here.
    std::fflush(stdout);
    // Standard output is pointed at /dev/null only for the timed call; the flush before it sends
    // the benchmark's own pending lines to the real terminal first.
    int saved = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    int result = 0;
    const Sample s =
        bench::Timed(RUSAGE_SELF, [&] { result = NN_Down_nn(urls.c_str(), dir.c_str(), nullptr, 1, 500); });
    // Flushes the engine's buffered output into /dev/null before the saved descriptor is put back.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null);
    // A failed run ends the whole program at once, so no medians are printed from partial data.
    if (result != 1 || !AllComplete(dir)) {
        std::fprintf(stderr, "engine run failed (result %d)\n", result);
        std::exit(1);
    }
    return s;
}

Sample RunCurl(const downtest::NginxServer& server, const fs::path& dir, const fs::path& ca) {
    // --fail turns HTTP errors into a nonzero exit status; --parallel-max is the file count (5),
    // so curl fetches every file at once, as the engine does.
    std::vector<std::string> args = {"curl",
                                     "-sS",
                                     "--no-progress-meter",
                                     "--fail",
                                     "--cacert",
                                     ca.string(),
                                     "--parallel",
                                     "--parallel-max",
                                     std::to_string(kFiles.size())};
    for (const auto& f : kFiles) {
        args.push_back("-o");
        args.push_back((dir / f.name).string());
        args.push_back(server.Url("/" + f.name));
    }
    int status = 0;
    // RUSAGE_CHILDREN covers only children already waited for; Timed takes the difference, so each
    // sample holds only this curl run.
    const Sample s = bench::Timed(RUSAGE_CHILDREN, [&] { status = RunProgram(args); });
    if (status != 0 || !AllComplete(dir)) {
        std::fprintf(stderr, "curl run failed (status %d)\n", status);
        std::exit(1);
    }
    return s;
}

// Each run starts from an empty folder, so neither tool finds files left by the other.
void Clear(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

}  // namespace

int main(int argc, char** argv) {
    // A zero, negative or non-numeric count becomes 1 round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path work = bench::WorkFolder(argc, argv, "morvane-engine-bench");
    const fs::path www = work / "www", certs = work / "certs", out = work / "out";
    fs::create_directories(www);
    std::error_code ec;
    // The publisher is looked for in the folder of the running executable, as /proc/self/exe shows
    // it.
    const fs::path publisher = fs::read_symlink("/proc/self/exe", ec).parent_path() / "morvane-publisher";
    // Certificates are made only when ca.pem is missing, so a kept work folder reuses them.
    if (!fs::exists(certs / "ca.pem") && RunProgram({publisher.string(), "make-certs", certs.string()}) != 0) {
        std::fprintf(stderr, "cannot make certificates with %s\n", publisher.c_str());
        return 1;
    }
    // Set in this process's environment, where NN_Down_nn runs; curl gets the same file through
    // --cacert.
    setenv("MORVANE_EXTRA_CA", (certs / "ca.pem").c_str(), 1);
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        if (!MakeFile(www / kFiles[i].name, kFiles[i].size, i + 1)) {
            std::fprintf(stderr, "cannot write %s\n", (www / kFiles[i].name).c_str());
            return 1;
        }
    }
    // A second argument means WORK_DIR was given, so the source files and certificates are kept
    // for later runs.
    const bool keepWork = argc > 2;
    auto server = std::make_unique<downtest::NginxServer>(
        downtest::NginxOptions{www, certs / "server.pem", certs / "server.key", ""});
    double total = 0;
    // Adds up the 2147483648 bytes that each run transfers.
    for (const auto& f : kFiles) total += static_cast<double>(f.size);

    std::vector<double> engineMBs, curlMBs, engineCpu, curlCpu;
    for (int round = 0; round < rounds; ++round) {
        Sample e, c;
        // Alternate who goes first, so neither always meets a warmer cache.
        for (int turn = 0; turn < 2; ++turn) {
            Clear(out);
            // In even rounds the engine goes first and curl second; in odd rounds the order is
            // swapped.
            if ((turn == 0) == (round % 2 == 0)) {
                e = RunEngine(*server, out);
            } else {
                c = RunCurl(*server, out, certs / "ca.pem");
            }
        }
        // Decimal MB/s over all files: 2147483648 bytes in 4.0 s gives about 536.9 MB/s.
        engineMBs.push_back(total / e.seconds / 1e6);
        curlMBs.push_back(total / c.seconds / 1e6);
        engineCpu.push_back(e.cpuSeconds);
        curlCpu.push_back(c.cpuSeconds);
        std::printf("round %d: NN_Down_nn %.1f MB/s, %.2f s CPU | curl %.1f MB/s, %.2f s CPU\n", round + 1,
                    engineMBs.back(), e.cpuSeconds, curlMBs.back(), c.cpuSeconds);
        std::fflush(stdout);
    }
    // The server is destroyed before the folders it serves are deleted.
    server.reset();
    // With a kept WORK_DIR, only the downloaded copies are removed, not the www files or
    // certificates.
    fs::remove_all(keepWork ? out : work);
    // These are ratios of the two medians, not medians of the per-round ratios.
    const double throughputRatio = Median(engineMBs) / Median(curlMBs);
    const double cpuRatio = Median(engineCpu) / Median(curlCpu);
    std::printf("median: NN_Down_nn %.1f MB/s, %.2f s CPU | curl %.1f MB/s, %.2f s CPU\n", Median(engineMBs),
                Median(engineCpu), Median(curlMBs), Median(curlCpu));
    std::printf("throughput ratio (engine/curl): %.3f (goal >= 0.9)\n", throughputRatio);
    std::printf("CPU time ratio (engine/curl):   %.3f (goal <= 1.2)\n", cpuRatio);
    return 0;
}
