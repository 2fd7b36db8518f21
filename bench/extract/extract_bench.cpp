// Extraction speed of Extract7z against bsdtar (same libarchive) and 7zz on one archive.
//   extract_bench generate DIR BYTES [TEXT_PERCENT]  writes the sample tree (50 % text by default)
//   extract_bench measure ARCHIVE WORKDIR ROUNDS EXPECTED_BYTES
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/extract/contenders.h"
#include "bench/extract/sample_tree.h"
#include "platform/debug_log.h"

namespace fs = std::filesystem;

namespace {

// The most rounds `measure` will run; main clamps ROUNDS into 1..20.
constexpr int kMaxRounds = 20;
using bench::Median;

// Runs every contender once per round on the same archive, checks each output tree against the
// expected byte count, and prints per-round times and then the medians.
int Measure(const fs::path& archive, const fs::path& work, int rounds, std::uint64_t expected) {
    // Our per-entry lines go to standard output; keep them out of the report.
    int report = dup(STDOUT_FILENO);
    // `out` writes to a duplicate of the original standard output, so the report still reaches the
    // terminal after standard output is pointed at /dev/null.
    std::FILE* out = fdopen(report, "w");
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    platform::SetDebugToStderr(false);

    auto contenders = bench::Contenders();
    std::vector<std::vector<double>> wall(contenders.size());
    std::vector<std::vector<double>> cpu(contenders.size());
    std::fprintf(out, "archive %s: %ju bytes packed, %ju bytes unpacked, %d rounds\n", archive.c_str(),
                 static_cast<std::uintmax_t>(fs::file_size(archive)), static_cast<std::uintmax_t>(expected), rounds);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            // A different one goes first in each round, so none always meets a cold cache.
            std::size_t i = (k + static_cast<std::size_t>(round)) % contenders.size();
            fs::path target = work / "out";
            fs::remove_all(target);
            // Flushes the writes left over from the last extraction and removal, so they are not
            // paid for inside the next timing.
            sync();
            bench::Timing timing = contenders[i].Run(archive, target);
            // Only successful runs are walked; a failed run counts as 0 bytes.
            std::uint64_t bytes = timing.wall >= 0 ? bench::TreeBytes(target) : 0;
            // The extracted bytes must match EXPECTED_BYTES exactly, and the first failure ends
            // the benchmark with no medians.
            if (timing.wall < 0 || bytes != expected) {
                std::fprintf(out, "%s failed (%ju bytes extracted)\n", contenders[i].name.c_str(),
                             static_cast<std::uintmax_t>(bytes));
                return 1;
            }
            // Results are filed under `i`, the contender's own index, not under the rotated
            // position, so the medians line up with the names.
            wall[i].push_back(timing.wall);
            cpu[i].push_back(timing.cpu);
            std::fprintf(out, "round %d  %-10s wall %7.3f s  cpu %7.3f s\n", round + 1, contenders[i].name.c_str(),
                         timing.wall, timing.cpu);
            std::fflush(out);
        }
    }
    fs::remove_all(work / "out");
    std::vector<double> wallMedian;
    std::vector<double> cpuMedian;
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        wallMedian.push_back(Median(wall[i]));
        cpuMedian.push_back(Median(cpu[i]));
        std::fprintf(out, "median %-10s wall %7.3f s (%6.1f MiB/s)  cpu %7.3f s\n", contenders[i].name.c_str(),
                     wallMedian[i], static_cast<double>(expected) / (1 << 20) / wallMedian[i], cpuMedian[i]);
    }
    std::fprintf(out, "speed of Extract7z relative to bsdtar: wall %.3f  cpu %.3f (goal: at least 0.95)\n",
                 wallMedian[1] / wallMedian[0], cpuMedian[1] / cpuMedian[0]);
    std::fprintf(out, "time of Extract7z relative to 7zz:     wall %.3f  cpu %.3f (goal: wall at most 1.1)\n",
                 wallMedian[0] / wallMedian[2], cpuMedian[0] / cpuMedian[2]);
    // Extract7zDecoded over blocks decoded beforehand: what is left after a download decoded ahead.
    std::fprintf(out,
                 "time of Extract7zDecoded relative to Extract7z: wall %.3f  cpu %.3f; to 7zz: wall %.3f  cpu %.3f\n",
                 wallMedian[3] / wallMedian[0], cpuMedian[3] / cpuMedian[0], wallMedian[3] / wallMedian[2],
                 cpuMedian[3] / cpuMedian[2]);
    // Closes the duplicated descriptor that held the report.
    std::fclose(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if ((args.size() == 3 || args.size() == 4) && args[0] == "generate") {
        // TEXT_PERCENT defaults to 50; WriteSampleTree rejects values outside 0..100.
        const int textPercent = args.size() == 4 ? std::atoi(args[3].c_str()) : 50;
        return bench::WriteSampleTree(args[1], std::strtoull(args[2].c_str(), nullptr, 10), textPercent) ? 0 : 1;
    }
    if (args.size() == 5 && args[0] == "measure") {
        // A non-numeric ROUNDS reads as 0 and is raised to 1.
        int rounds = std::clamp(std::atoi(args[3].c_str()), 1, kMaxRounds);
        return Measure(args[1], args[2], rounds, std::strtoull(args[4].c_str(), nullptr, 10));
    }
    std::fprintf(
        stderr,
        "usage: extract_bench generate DIR BYTES [TEXT_PERCENT] | measure ARCHIVE WORKDIR ROUNDS EXPECTED_BYTES\n");
    return 2;
}
