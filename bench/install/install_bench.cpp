// The whole install, from start to a runnable game: morvane-headless against the pipeline a
// player could script (curl fetching the archive and both packages at once, then 7zz x), both
// from the same three loopback nginx HTTPS hosts, in alternating rounds; per archive once with
// the hosts unlimited and once with every connection limited to 40 MB/s. The pipeline's two
// phases, timed apart, give the limit: the longer of the download alone and 7zz x alone. A third
// contender, the same curl fetches while DecodeAhead decodes the archive as it grows and writes
// each unpacked byte once, gives the bound: the earliest an installer can be done that receives
// the archive in order over one connection and decodes it with liblzma.
//
// usage: install_bench CERTS WORK ROUNDS LINKS NAME=SITE...
//        install_bench --once CERTS WORK LINK SITE [WRAPPER...]
//   the second runs morvane-headless once, under WRAPPER (as `strace -f -c -o FILE`) when given,
//   and prints its time, the tail and the peak disk use: for bench/install/profile.sh
//   CERTS made by `morvane-publisher make-certs` (ca.pem, server.pem, server.key)
//   LINKS "unlimited", "40m" or both, separated by spaces
//   SITE  laid out like the publisher's (en_my/version.dat, en_my/<version>/checkdownloadlist.dat,
//         en_my/1/morvane.7z, en_my/2/*.vpk and the same at the top), as bench/install/run.sh makes it
// morvane-headless is taken from the folder above this program's (BUILD/bin). With
// INSTALL_BENCH_LOG set, every run's log lines, stamped with seconds since its start, are
// appended to that file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "extract/during_download/decode_ahead.h"
#include "platform/silent_child.h"
#include "tests/down/nginx_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::Median;
using Clock = std::chrono::steady_clock;

constexpr int kMaxRounds = 20;
constexpr const char* kLimit = "limit_rate 40m;";
constexpr auto kDiskSampleEvery = std::chrono::milliseconds(200);

pid_t Start(const std::vector<std::string>& args) {
    return platform::StartSilenced(args);
}

int Wait(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

struct Hosts {
    std::vector<std::unique_ptr<downtest::NginxServer>> servers;
    std::vector<int> ports;
};

Hosts StartHosts(const fs::path& site, const fs::path& certs, bool limited) {
    Hosts hosts;
    for (int i = 0; i < 3; ++i) {
        hosts.servers.push_back(std::make_unique<downtest::NginxServer>(
            downtest::NginxOptions{site, certs / "server.pem", certs / "server.key", limited ? kLimit : ""}));
        hosts.ports.push_back(hosts.servers.back()->port());
    }
    return hosts;
}

// The installer's settings: the three hosts (the CDN told apart by its port), an event-report
// host that refuses at once, and a home of its own.
void PointInstallerAt(const Hosts& hosts, const fs::path& certs, const fs::path& home) {
    const std::string p1 = std::to_string(hosts.ports[0]), p2 = std::to_string(hosts.ports[1]),
                      p3 = std::to_string(hosts.ports[2]);
    setenv("MORVANE_PRIMARY_HOST", ("127.0.0.1:" + p1).c_str(), 1);
    setenv("MORVANE_CDN_HOST", ("127.0.0.1:" + p2).c_str(), 1);
    setenv("MORVANE_SECONDARY_HOST", ("127.0.0.1:" + p3).c_str(), 1);
    setenv("MORVANE_CDN_FRAGMENT", (":" + p2 + "/").c_str(), 1);
    setenv("MORVANE_SECONDARY_FRAGMENT", (":" + p3 + "/").c_str(), 1);
    setenv("MORVANE_REPORT_HOST", "127.0.0.1:9", 1);
    setenv("MORVANE_EXTRA_CA", (certs / "ca.pem").c_str(), 1);
    fs::create_directories(home / "Desktop");
    fs::create_directories(home / ".config" / "Brightfen");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local" / "state").c_str(), 1);
}

// Bytes the files below `roots` take on disk (allocated blocks, so sparse files count as they
// are); entries that vanish while it walks are skipped.
std::uint64_t DiskUse(const std::vector<fs::path>& roots) {
    std::uint64_t bytes = 0;
    for (const fs::path& root : roots) {
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            struct stat st {};
            if (lstat(it->path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
                bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
            }
        }
    }
    return bytes;
}

// Bytes the files process `pid` holds open but that have no name any more take on disk.
std::uint64_t NamelessUseOf(const std::string& pid) {
    std::uint64_t bytes = 0;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path("/proc") / pid / "fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(it->path(), linkError);
        struct stat st {};
        if (!linkError && target.string().ends_with(" (deleted)") && stat(it->path().c_str(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
            bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
        }
    }
    return bytes;
}

// The same for `pid` and its children (the installer under a wrapper): the decoder's cache has
// no name, so no walk of a folder finds it.
std::uint64_t NamelessUse(pid_t pid) {
    std::vector<std::string> pids = {std::to_string(pid)};
    std::ifstream children(fs::path("/proc") / pids[0] / "task" / pids[0] / "children");
    for (std::string child; children >> child;) pids.push_back(child);
    std::uint64_t bytes = 0;
    for (const std::string& p : pids) bytes += NamelessUseOf(p);
    return bytes;
}

// Samples DiskUse of `roots` and NamelessUse of `pid` on a thread of its own until stopped;
// keeps the peak.
class DiskPeak {
public:
    DiskPeak(std::vector<fs::path> roots, pid_t pid)
        : roots_(std::move(roots)), pid_(pid), thread_([this] { Run(); }) {}
    ~DiskPeak() { Stop(); }
    std::uint64_t Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        return peak_;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            lock.unlock();
            const std::uint64_t now = DiskUse(roots_) + NamelessUse(pid_);
            lock.lock();
            peak_ = std::max(peak_, now);
            wake_.wait_for(lock, kDiskSampleEvery, [this] { return stop_; });
        }
    }

    std::vector<fs::path> roots_;
    pid_t pid_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::uint64_t peak_ = 0;
    std::thread thread_;
};

struct LogLine {
    double at;  // seconds since the run started
    std::string text;
};

// Starts morvane-headless --verbose (under `wrapper` when not empty), with TMPDIR set to `tmp`,
// its standard error on a pipe read into *errRead.
pid_t StartInstaller(const fs::path& headless, const fs::path& target, const fs::path& tmp,
                     const std::vector<std::string>& wrapper, int* errRead) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<std::string> args = wrapper;
    args.insert(args.end(), {headless.string(), "--verbose", "--install-to", target.string()});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> settings = {"TMPDIR=" + tmp.string()};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "TMPDIR=", 7) != 0) settings.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : settings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    *errRead = fds[0];
    return pid;
}

// Every line the installer writes, stamped as it arrives (the log file's own stamps are whole
// seconds).
std::vector<LogLine> ReadLines(int fd, Clock::time_point start) {
    std::vector<LogLine> lines;
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const double at = Seconds(start, Clock::now());
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            lines.push_back({at, pending.substr(0, end)});
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty()) lines.push_back({Seconds(start, Clock::now()), pending});
    close(fd);
    return lines;
}

// Where the time after the last byte goes, from the log: the engine's progress lines
// ("<file>.kv!, <bytes>, 100" for the archive and the packages), then the extraction's first
// line ("extraction: ...", once the checks passed; when the game was staged during the download,
// once the staged files are in place), then the desktop entry's line (after the manifest).
struct Tail {
    double total = -1;   // last byte to the end of the run; below 0 when not found in the log
    double check = -1;   // last byte to the extraction's first line: the checks (and a staged game's moves)
    double unpack = -1;  // from there to the desktop entry: writing the game out, the manifest
    double rest = -1;    // the desktop entry to the end: the game's start, the last reports
};

bool IsLastProgressLine(const std::string& t) {
    const std::size_t mark = t.find(".kv!, ");
    if (mark == std::string::npos || t.size() < 5 || t.compare(t.size() - 5, 5, ", 100") != 0) return false;
    const std::string file = t.substr(0, mark);
    return file.ends_with("/morvane.7z") || file.ends_with(".vpk");
}

Tail TailOf(const std::vector<LogLine>& lines, double end) {
    Tail tail;
    double lastByte = -1, extraction = -1, desktop = -1;
    for (const LogLine& line : lines) {
        if (IsLastProgressLine(line.text)) {
            lastByte = line.at;
            extraction = desktop = -1;
        } else if (lastByte >= 0 && extraction < 0 && line.text.find("extraction: ") != std::string::npos) {
            extraction = line.at;
        } else if (extraction >= 0 && desktop < 0 && line.text.find("\u521b\u5efa\u6210\u529f") != std::string::npos) {
            desktop = line.at;
        }
    }
    if (lastByte < 0) return tail;
    tail.total = end - lastByte;
    if (extraction >= 0) tail.check = extraction - lastByte;
    if (extraction >= 0 && desktop >= 0) {
        tail.unpack = desktop - extraction;
        tail.rest = end - desktop;
    }
    return tail;
}

struct InstallerRun {
    double seconds = 0;
    Tail tail;
    std::uint64_t peakDisk = 0;
};

void AppendLog(const std::string& label, const std::vector<LogLine>& lines) {
    const char* path = std::getenv("INSTALL_BENCH_LOG");
    if (path == nullptr || *path == '\0') return;
    std::ofstream out(path, std::ios::app);
    out << "== " << label << "\n";
    char stamp[32];
    for (const LogLine& line : lines) {
        std::snprintf(stamp, sizeof stamp, "%8.3f ", line.at);
        out << stamp << line.text << "\n";
    }
}

// Exit status 0 means the game was started; none when it was not (said on stderr).
std::optional<InstallerRun> RunInstaller(const fs::path& headless, const fs::path& target, const fs::path& tmp,
                                         const std::string& label, const std::vector<std::string>& wrapper = {}) {
    InstallerRun run;
    fs::create_directories(tmp);
    const auto start = Clock::now();
    int errRead = -1;
    const pid_t pid = StartInstaller(headless, target, tmp, wrapper, &errRead);
    DiskPeak peak({target, tmp}, pid);
    std::vector<LogLine> lines;
    if (pid > 0) lines = ReadLines(errRead, start);
    const int status = Wait(pid);
    const auto end = Clock::now();
    run.peakDisk = peak.Stop();
    run.seconds = Seconds(start, end);
    run.tail = TailOf(lines, run.seconds);
    AppendLog(label, lines);
    // The game writes its mark on its own time; wait for it a little, untimed.
    for (int i = 0; i < 50 && status == 0 && !fs::exists(target / "played.txt"); ++i) usleep(100 * 1000);
    if (status != 0 || !fs::exists(target / "played.txt")) {
        std::fprintf(stderr, "morvane-headless failed (status %d)%s\n", status,
                     std::getenv("INSTALL_BENCH_LOG") ? "; its log is in $INSTALL_BENCH_LOG" : "");
        return std::nullopt;
    }
    return run;
}

struct PipelineRun {
    double download = 0;
    double unpack = 0;
    double seconds() const { return download + unpack; }
};

// curl fetching the archive and both packages into `target` at once, each from its own host.
std::vector<pid_t> StartFetches(const Hosts& hosts, const fs::path& certs, const fs::path& target) {
    const std::string ca = (certs / "ca.pem").string();
    auto url = [&](int host, const std::string& path) {
        return "https://127.0.0.1:" + std::to_string(hosts.ports[static_cast<std::size_t>(host)]) + path;
    };
    const std::vector<std::vector<std::string>> fetches = {
        {"curl", "-sS", "--fail", "--cacert", ca, "-o", (target / "morvane.7z").string(),
         url(0, "/en_my/1/morvane.7z")},
        {"curl", "-sS", "--fail", "--cacert", ca, "-o", (target / "art.vpk").string(), url(1, "/2/art.vpk")},
        {"curl", "-sS", "--fail", "--cacert", ca, "-o", (target / "data.vpk").string(), url(2, "/en_my/2/data.vpk")},
    };
    std::vector<pid_t> running;
    for (const auto& fetch : fetches) running.push_back(Start(fetch));
    return running;
}

bool WaitAll(const std::vector<pid_t>& running) {
    bool ok = true;
    for (pid_t pid : running) ok = Wait(pid) == 0 && ok;
    return ok;
}

std::optional<PipelineRun> RunPipeline(const Hosts& hosts, const fs::path& certs, const fs::path& target) {
    fs::create_directories(target);
    const auto start = Clock::now();
    bool ok = WaitAll(StartFetches(hosts, certs, target));
    const auto fetched = Clock::now();
    ok = ok && Wait(Start({"7zz", "x", "-y", "-o" + target.string(), (target / "morvane.7z").string()})) == 0;
    const auto end = Clock::now();
    if (!ok || !fs::exists(target / "play.exe")) {
        std::fprintf(stderr, "the curl + 7zz pipeline failed\n");
        return std::nullopt;
    }
    return PipelineRun{Seconds(start, fetched), Seconds(fetched, end)};
}

// The bound: the pipeline's fetches while DecodeAhead (liblzma, on every core where the archive has
// dictionary resets) decodes the archive as it grows and writes each unpacked byte once, into a
// nameless cache in `target`. Seconds until both are done; none when either failed.
std::optional<double> RunFollowed(const Hosts& hosts, const fs::path& certs, const fs::path& target) {
    fs::create_directories(target);
    const auto start = Clock::now();
    std::unique_ptr<extract::DecodeAhead> decoder =
        extract::DecodeAhead::Start({(target / "morvane.7z").string()}, target.string());
    if (!decoder) {
        std::fprintf(stderr, "the decoder following curl did not start\n");
        return std::nullopt;
    }
    bool decoded = false;
    Clock::time_point decodedAt;
    std::thread follow([&] {
        extract::DecodedBlocks::Block block;
        std::size_t next = 0;
        while (decoder->WaitForBlock(next, &block)) ++next;
        decoded = !decoder->GaveUp();
        decodedAt = Clock::now();
    });
    const bool fetched = WaitAll(StartFetches(hosts, certs, target));
    const auto fetchedAt = Clock::now();
    // A failed fetch leaves the decoder waiting for bytes that never come.
    if (!fetched) decoder->Stop();
    follow.join();
    if (!fetched || !decoded) {
        std::fprintf(stderr, "curl with the decoder following it failed\n");
        return std::nullopt;
    }
    return Seconds(start, std::max(fetchedAt, decodedAt));
}

// Every file the pipeline unpacked or fetched is installed with the same size.
bool SameGame(const fs::path& piped, const fs::path& installed) {
    for (const auto& e : fs::recursive_directory_iterator(piped)) {
        if (!e.is_regular_file() || e.path().filename() == "morvane.7z") continue;
        const fs::path other = installed / fs::relative(e.path(), piped);
        std::error_code ec;
        if (fs::file_size(other, ec) != e.file_size()) {
            std::fprintf(stderr, "installed game differs at %s\n", other.c_str());
            return false;
        }
    }
    return true;
}

struct Row {
    std::string name;
    std::string link;
    double ours = 0, pipeline = 0, download = 0, unpack = 0, followed = 0;
    Tail tail;  // medians of each part over the runs where the log showed it
    double peakMiB = 0, archiveGamePackagesMiB = 0;
    double limit() const { return std::max(download, unpack); }
};

fs::path HeadlessPath() {
    // Another build's runner, to set it beside this one on the same content.
    if (const char* other = std::getenv("INSTALL_BENCH_HEADLESS"); other != nullptr && *other != '\0') return other;
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin" / "morvane-headless";
}

// None when a run failed; the hosts are stopped on the way out either way.
std::optional<Row> Measure(const std::string& name, const fs::path& site, const fs::path& certs, const fs::path& work,
                           int rounds, bool limited) {
    const Hosts hosts = StartHosts(site, certs, limited);
    PointInstallerAt(hosts, certs, work / "home");
    const fs::path headless = HeadlessPath();
    Row row;
    row.name = name;
    row.link = limited ? "40 MB/s" : "unlimited";
    const std::string label = name + ", " + row.link;
    std::vector<double> ours, pipeline, download, unpack, followed, peak;
    std::vector<double> tail, tailCheck, tailUnpack, tailRest;
    for (int round = 0; round < rounds; ++round) {
        // The three take turns going first, so that none always meets a cold or a warm cache.
        for (int turn = 0; turn < 3; ++turn) {
            const int who = (turn + round) % 3;
            const bool mine = who == 0;
            const fs::path target = work / (who == 0 ? "installed" : who == 1 ? "piped" : "followed");
            fs::remove_all(target);
            fs::remove_all(work / "tmp");
            sync();
            if (who == 2) {
                const std::optional<double> seconds = RunFollowed(hosts, certs, target);
                if (!seconds) return std::nullopt;
                followed.push_back(*seconds);
                fs::remove_all(target);
            } else if (mine) {
                const std::optional<InstallerRun> installed =
                    RunInstaller(headless, target, work / "tmp", label + ", round " + std::to_string(round + 1));
                if (!installed) return std::nullopt;
                const InstallerRun& run = *installed;
                ours.push_back(run.seconds);
                if (run.tail.total >= 0) tail.push_back(run.tail.total);
                if (run.tail.check >= 0) tailCheck.push_back(run.tail.check);
                if (run.tail.unpack >= 0) tailUnpack.push_back(run.tail.unpack);
                if (run.tail.rest >= 0) tailRest.push_back(run.tail.rest);
                peak.push_back(static_cast<double>(run.peakDisk) / (1 << 20));
            } else {
                const std::optional<PipelineRun> piped = RunPipeline(hosts, certs, target);
                if (!piped) return std::nullopt;
                const PipelineRun& run = *piped;
                pipeline.push_back(run.seconds());
                download.push_back(run.download);
                unpack.push_back(run.unpack);
            }
        }
        if (!SameGame(work / "piped", work / "installed")) return std::nullopt;
        std::printf("%s, round %d: morvane-headless %.2f s (peak disk %.0f MiB) | curl %.2f s + 7zz x %.2f s | "
                    "curl, decoded as it arrives %.2f s\n",
                    label.c_str(), round + 1, ours.back(), peak.back(), download.back(), unpack.back(),
                    followed.back());
        std::fflush(stdout);
    }
    // The pipeline's own peak: the archive, the game and the packages, all on disk at its end.
    row.archiveGamePackagesMiB = static_cast<double>(DiskUse({work / "piped"})) / (1 << 20);
    fs::remove_all(work / "installed");
    fs::remove_all(work / "piped");
    fs::remove_all(work / "tmp");
    row.ours = Median(ours);
    row.pipeline = Median(pipeline);
    row.download = Median(download);
    row.unpack = Median(unpack);
    row.followed = Median(followed);
    auto medianOrNone = [](const std::vector<double>& v) { return v.empty() ? -1.0 : Median(v); };
    row.tail = Tail{medianOrNone(tail), medianOrNone(tailCheck), medianOrNone(tailUnpack), medianOrNone(tailRest)};
    row.peakMiB = *std::max_element(peak.begin(), peak.end());
    return row;
}

void PrintTable(const std::vector<Row>& rows, int rounds) {
    std::printf("\nmedians of %d round%s (seconds); limit = max(download alone, 7zz x alone)\n\n", rounds,
                rounds == 1 ? "" : "s");
    std::printf("| archive | link | morvane-headless | curl + 7zz x | download | 7zz x | limit | bound | x pipeline "
                "| x limit | x bound | tail after last byte: all (check / unpack / rest) | peak disk MiB "
                "| archive+game+packages MiB |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    auto figure = [](double v) {
        char text[16] = "n/a";
        if (v >= 0) std::snprintf(text, sizeof text, "%.2f", v);
        return std::string(text);
    };
    for (const Row& r : rows) {
        const std::string tail = figure(r.tail.total) + " (" + figure(r.tail.check) + " / " + figure(r.tail.unpack) +
                                 " / " + figure(r.tail.rest) + ")";
        std::printf(
            "| %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2fx | %.2fx | %.2fx | %s | %.0f | %.0f |\n",
            r.name.c_str(), r.link.c_str(), r.ours, r.pipeline, r.download, r.unpack, r.limit(), r.followed,
            r.ours / r.pipeline, r.ours / r.limit(), r.ours / r.followed, tail.c_str(), r.peakMiB,
            r.archiveGamePackagesMiB);
    }
    std::printf("\nbound: the same curl fetches while DecodeAhead decodes the archive as it grows (liblzma, on every "
                "core where the archive has dictionary resets) and writes each unpacked byte once\n");
    std::printf("\ntail: check = the last byte to the extraction's first log line (after the checks; with a game "
                "staged during the download, after its moves into place), unpack = to the desktop entry, rest = to "
                "the end\n");
    std::printf("\ngoal: x limit <= 1.3 unlimited, <= 1.1 at 40 MB/s; x pipeline <= 1.0; peak disk <= "
                "archive+game+packages\n");
    std::fflush(stdout);
}

int RunOnce(const fs::path& certs, const fs::path& work, const std::string& link, const fs::path& site,
            const std::vector<std::string>& wrapper) {
    if (link != "unlimited" && link != "40m") {
        std::fprintf(stderr, "unknown link %s (unlimited, 40m)\n", link.c_str());
        return 2;
    }
    const Hosts hosts = StartHosts(site, certs, link == "40m");
    PointInstallerAt(hosts, certs, work / "home");
    const fs::path target = work / "installed";
    fs::remove_all(target);
    fs::remove_all(work / "tmp");
    sync();
    const std::optional<InstallerRun> installed =
        RunInstaller(HeadlessPath(), target, work / "tmp", site.string() + ", " + link, wrapper);
    if (!installed) return 1;
    const InstallerRun& run = *installed;
    std::printf("morvane-headless %.2f s; last byte at %.2f s; tail %.2f s (check %.2f / unpack %.2f / rest %.2f); "
                "peak disk %.0f MiB\n",
                run.seconds, run.tail.total >= 0 ? run.seconds - run.tail.total : -1.0, run.tail.total, run.tail.check,
                run.tail.unpack, run.tail.rest, static_cast<double>(run.peakDisk) / (1 << 20));
    fs::remove_all(target);
    fs::remove_all(work / "tmp");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::strcmp(argv[1], "--once") == 0) {
        return RunOnce(fs::absolute(argv[2]), fs::absolute(argv[3]), argv[4], fs::absolute(argv[5]),
                       std::vector<std::string>(argv + 6, argv + argc));
    }
    if (argc < 6) {
        std::fprintf(stderr, "usage: install_bench CERTS WORK ROUNDS LINKS NAME=SITE...\n"
                             "       install_bench --once CERTS WORK LINK SITE [WRAPPER...]\n");
        return 2;
    }
    const fs::path certs = fs::absolute(argv[1]), work = fs::absolute(argv[2]);
    const int rounds = std::clamp(std::atoi(argv[3]), 1, kMaxRounds);
    std::vector<bool> links;
    std::istringstream linkWords(argv[4]);
    for (std::string word; linkWords >> word;) {
        if (word != "unlimited" && word != "40m") {
            std::fprintf(stderr, "unknown link %s (unlimited, 40m)\n", word.c_str());
            return 2;
        }
        links.push_back(word == "40m");
    }
    fs::create_directories(work);
    std::vector<Row> rows;
    for (int i = 5; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "expected NAME=SITE, got %s\n", arg.c_str());
            return 2;
        }
        for (bool limited : links) {
            std::optional<Row> row =
                Measure(arg.substr(0, eq), fs::absolute(arg.substr(eq + 1)), certs, work, rounds, limited);
            if (!row) return 1;
            rows.push_back(*row);
        }
    }
    PrintTable(rows, rounds);
    return 0;
}
