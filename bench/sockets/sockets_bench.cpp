// Throughput of NN_Down_n1 against aria2c, both fetching one 1 GiB file from the same three
// nginx mirrors over loopback HTTP (one connection per mirror), in alternating rounds.
//
// usage: sockets_bench [ROUNDS] [WORK_DIR]
// Defaults: 3 rounds in $TMPDIR/morvane-sockets-bench, removed at the end; a WORK_DIR given is
// kept, so that later runs reuse its source file. Needs nginx and aria2c.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "down/nn_down.h"
#include "tests/down/nginx_server.h"
#include "tests/down/run_program.h"

namespace {

namespace fs = std::filesystem;
using downtest::RunProgram;
using bench::Median;
using bench::Sample;

// The source file is 2^30 bytes (1 GiB); throughput below divides it by seconds and by 1e6, so the
// figures are decimal MB/s.
constexpr std::int64_t kSize = 1LL << 30;
// aria2c counts connections per host name: three loopback addresses are three hosts.
const char* const kAddresses[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};

// An existing file of exactly kSize bytes is reused as it is; any other size is overwritten. A
// failed open or a short write returns false, and main then stops.
bool MakeFile(const fs::path& path) {
    if (fs::exists(path) && static_cast<std::int64_t>(fs::file_size(path)) == kSize) return true;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    // The fixed seed makes every generated file hold the same bytes, so a reused file and a new
    // one are interchangeable.
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);
    // Each block is 1 << 17 eight-byte words, which is 1 MiB, so 1024 passes fill kSize exactly
    // with no partial last block.
    for (std::int64_t done = 0; done < kSize; done += static_cast<std::int64_t>(block.size() * 8)) {
        for (auto& v : block) v = random();
        if (std::fwrite(block.data(), 8, block.size(), out) != block.size()) {
            std::fclose(out);
            return false;
        }
    }
    return std::fclose(out) == 0;
}

// cmp -s exits 0 only for identical files; a difference, a missing output or any cmp error all
// count as "not the same".
bool SameFile(const fs::path& a, const fs::path& b) {
    return RunProgram({"cmp", "-s", a.string(), b.string()}) == 0;
}

// Each URL becomes one CRLF-terminated line of the list. RUSAGE_SELF charges the engine's CPU time
// to this process, including its own threads. Any result other than 1 ends the whole benchmark
// with status 1.
Sample RunEngine(const std::vector<std::string>& urls, const fs::path& out) {
    std::string list;
    for (const auto& url : urls) list += url + "\r\n";
    int result = 0;
    const Sample s =
        bench::Timed(RUSAGE_SELF, [&] { result = NN_Down_n1(list.c_str(), out.c_str(), nullptr, 1, 500); });
    if (result != 1) {
        std::fprintf(stderr, "NN_Down_n1 failed (result %d)\n", result);
        std::exit(1);
    }
    return s;
}

// -s3 splits the file over the three sources and -x1 allows one connection per server. aria2c runs
// as a child process, so its CPU time is read through RUSAGE_CHILDREN.
Sample RunAria(const std::vector<std::string>& urls, const fs::path& out) {
    std::vector<std::string> args = {"aria2c",
                                     "-q",
                                     "-s3",
                                     "-x1",
                                     "--file-allocation=none",
                                     "--allow-overwrite=true",
                                     "--auto-file-renaming=false",
                                     "-d",
                                     out.string(),
                                     "-o",
                                     "big.bin"};
    // The URLs follow the options, each one a mirror of the same file.
    args.insert(args.end(), urls.begin(), urls.end());
    int status = 0;
    const Sample s = bench::Timed(RUSAGE_CHILDREN, [&] { status = RunProgram(args); });
    if (status != 0) {
        std::fprintf(stderr, "aria2c failed (status %d)\n", status);
        std::exit(1);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric or non-positive ROUNDS yields at most 0 from atoi, which is raised to 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path work = bench::WorkFolder(argc, argv, "morvane-sockets-bench");
    const fs::path www = work / "www", out = work / "out";
    fs::create_directories(www);
    if (!MakeFile(www / "big.bin")) {
        std::fprintf(stderr, "cannot write %s\n", (www / "big.bin").c_str());
        return 1;
    }
    // One nginx per loopback address, all serving the same www folder. They are held by pointer so
    // that clear() below destroys them before the work folder is removed.
    std::vector<std::unique_ptr<downtest::NginxServer>> mirrors;
    std::vector<std::string> urls;
    for (const char* address : kAddresses) {
        downtest::NginxOptions options;
        options.root = www;
        options.address = address;
        mirrors.push_back(std::make_unique<downtest::NginxServer>(options));
        urls.push_back(mirrors.back()->Url("/big.bin"));
    }
    std::vector<double> engineMBs, ariaMBs, engineCpu, ariaCpu;
    for (int round = 0; round < rounds; ++round) {
        Sample e, a;
        // The order alternates by round. In round 0, turn 0 gives (true)==(true), so the engine
        // runs first. In round 1, turn 0 gives (true)==(false), so aria2c runs first. Neither tool
        // therefore always gets the first turn.
        for (int turn = 0; turn < 2; ++turn) {
            // The output folder is emptied before every turn, so a file left by the other tool can
            // never pass the comparison.
            fs::remove_all(out);
            fs::create_directories(out);
            const bool engine = (turn == 0) == (round % 2 == 0);
            (engine ? e : a) = engine ? RunEngine(urls, out) : RunAria(urls, out);
            if (!SameFile(www / "big.bin", out / "big.bin")) {
                std::fprintf(stderr, "%s: the file differs\n", engine ? "NN_Down_n1" : "aria2c");
                return 1;
            }
        }
        // Example: 1073741824 bytes in 10 s gives 107.4 MB/s.
        engineMBs.push_back(static_cast<double>(kSize) / e.seconds / 1e6);
        ariaMBs.push_back(static_cast<double>(kSize) / a.seconds / 1e6);
        engineCpu.push_back(e.cpuSeconds);
        ariaCpu.push_back(a.cpuSeconds);
        std::printf("round %d: NN_Down_n1 %.1f MB/s, %.2f s CPU | aria2c %.1f MB/s, %.2f s CPU\n", round + 1,
                    engineMBs.back(), e.cpuSeconds, ariaMBs.back(), a.cpuSeconds);
        std::fflush(stdout);
    }
    mirrors.clear();
    // With a WORK_DIR argument only the output goes, keeping the source for reuse; otherwise the
    // whole temporary work folder is removed.
    fs::remove_all(argc > 2 ? out : work);
    std::printf("median: NN_Down_n1 %.1f MB/s, %.2f s CPU | aria2c %.1f MB/s, %.2f s CPU\n", Median(engineMBs),
                Median(engineCpu), Median(ariaMBs), Median(ariaCpu));
    // Both goals are only printed; the exit status is 0 whether they are met or not.
    std::printf("throughput ratio (NN_Down_n1/aria2c): %.3f (goal >= 1.2)\n", Median(engineMBs) / Median(ariaMBs));
    std::printf("CPU time ratio (NN_Down_n1/aria2c): %.3f (goal <= 1.5)\n", Median(engineCpu) / Median(ariaCpu));
    return 0;
}
