// Decoding speed of DecodeAhead on a complete archive against 7zz t (which decodes and checks
// every block, on as many threads as it likes), wall and CPU time, several rounds each; then once
// following a copy of the archive made at RATE MB/s (as a download would), how long after the
// copy's end the decoding ends.
//   decode_ahead_bench ARCHIVE CACHE_FOLDER ROUNDS [RATE]
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "extract/during_download/decode_ahead.h"
#include "platform/silent_child.h"

namespace {

constexpr int kMaxRounds = 20;

// Decodes the whole archive; the unpacked bytes it made, or 0 when it gave up.
std::uint64_t DecodeAll(const std::string& archive, const std::string& cache) {
    auto decoder = extract::DecodeAhead::Start({archive}, cache);
    if (!decoder) return 0;
    std::uint64_t total = 0;
    extract::DecodedBlocks::Block block;
    for (std::size_t i = 0; decoder->WaitForBlock(i, &block); ++i) total += block.unpackedSize;
    return decoder->GaveUp() ? 0 : total;
}

// Runs `7zz t ARCHIVE` with its output discarded; true when it found the archive sound.
bool Test7zz(const std::string& archive) {
    const pid_t pid = platform::StartSilenced({"7zz", "t", archive});
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Copies `from` to `to` in 1 MiB pieces at `rate` bytes per second; the seconds it took.
double PacedCopy(const std::string& from, const std::string& to, double rate) {
    using Clock = std::chrono::steady_clock;
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> piece(1 << 20);
    const auto start = Clock::now();
    double copied = 0;
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
        out.write(piece.data(), in.gcount());
        out.flush();
        copied += static_cast<double>(in.gcount());
        std::this_thread::sleep_until(start + std::chrono::duration<double>(copied / rate));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Decodes a copy of the archive while it is being made; prints when each ended.
bool Follow(const std::string& archive, const std::string& cache, double rate) {
    const std::string copy = cache + "/follow.7z";
    std::remove(copy.c_str());
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t unpacked = 0;
    std::thread decoder([&] { unpacked = DecodeAll(copy, cache); });
    const double copied = PacedCopy(archive, copy, rate);
    decoder.join();
    const double decoded = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::remove(copy.c_str());
    if (unpacked == 0) return false;
    std::printf("following a copy at %.0f MB/s: copy done after %6.3f s, decoding %6.3f s after that\n", rate / 1e6,
                copied, decoded - copied);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: decode_ahead_bench ARCHIVE CACHE_FOLDER ROUNDS [RATE]\n");
        return 2;
    }
    const std::string archive = argv[1], cache = argv[2];
    const int rounds = std::clamp(std::atoi(argv[3]), 1, kMaxRounds);
    std::vector<double> oursWall, oursCpu, refWall, refCpu;
    std::uint64_t unpacked = 0;
    for (int round = 0; round < rounds; ++round) {
        bool ok = true;
        const bench::Sample ours = bench::Timed(RUSAGE_SELF, [&] { ok = (unpacked = DecodeAll(archive, cache)) > 0; });
        const bench::Sample ref = bench::Timed(RUSAGE_CHILDREN, [&] { ok = ok && Test7zz(archive); });
        if (!ok) {
            std::printf("round %d failed\n", round + 1);
            return 1;
        }
        oursWall.push_back(ours.seconds), oursCpu.push_back(ours.cpuSeconds);
        refWall.push_back(ref.seconds), refCpu.push_back(ref.cpuSeconds);
        std::printf("round %d  DecodeAhead wall %6.3f s cpu %6.3f s   7zz t wall %6.3f s cpu %6.3f s\n", round + 1,
                    ours.seconds, ours.cpuSeconds, ref.seconds, ref.cpuSeconds);
        std::fflush(stdout);
    }
    const double mib = static_cast<double>(unpacked) / (1 << 20);
    const double wall = bench::Median(oursWall), cpu = bench::Median(oursCpu);
    const double wall7 = bench::Median(refWall), cpu7 = bench::Median(refCpu);
    std::printf("median DecodeAhead wall %6.3f s (%6.1f MiB/s) cpu %6.3f s\n", wall, mib / wall, cpu);
    std::printf("median 7zz t       wall %6.3f s (%6.1f MiB/s) cpu %6.3f s\n", wall7, mib / wall7, cpu7);
    std::printf("DecodeAhead relative to 7zz t: wall %.2f  cpu %.2f\n", wall / wall7, cpu / cpu7);
    const double rate = argc == 5 ? std::atof(argv[4]) * 1e6 : 40e6;
    return rate > 0 && Follow(archive, cache, rate) ? 0 : 1;
}
