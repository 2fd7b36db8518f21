#pragma once
// What the benchmark programs share: timing one run, medians and the work folder.
// Header only: bench/CMakeLists.txt makes a program of each folder, not of files here.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace bench {

struct Sample {
    double seconds = 0;
    double cpuSeconds = 0;
};

// User plus system time of RUSAGE_SELF or RUSAGE_CHILDREN, in seconds.
inline double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The wall-clock time of `run()` and the CPU time `who` spent meanwhile.
template <typename Run>
Sample Timed(int who, Run&& run) {
    const double cpu = CpuSeconds(who);
    const auto start = std::chrono::steady_clock::now();
    run();
    return Sample{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  CpuSeconds(who) - cpu};
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// argv[2] when given, else `name` in $TMPDIR (or /tmp).
inline std::filesystem::path WorkFolder(int argc, char** argv, const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / name;
}

}  // namespace bench
