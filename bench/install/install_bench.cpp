// The whole install, from start to a runnable game: morvane-headless against the pipeline a
// player could script (curl fetching the archive and both packages at once, then 7zz x), both
// from the same three loopback nginx HTTPS hosts, in alternating rounds; once with the hosts
// unlimited and once with every connection limited to 40 MB/s.
//
// usage: install_bench SITE CERTS WORK ROUNDS
//   SITE  laid out like the publisher's (en_my/version.dat, en_my/<version>/checkdownloadlist.dat,
//         en_my/1/morvane.7z, en_my/2/*.vpk and the same at the top), as bench/install/run.sh makes it
//   CERTS made by `morvane-publisher make-certs` (ca.pem, server.pem, server.key)
// morvane-headless is taken from the folder above this program's (BUILD/bin).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "platform/silent_child.h"
#include "tests/down/nginx_server.h"

namespace {

namespace fs = std::filesystem;
using bench::Median;

constexpr int kMaxRounds = 20;
constexpr const char* kLimit = "limit_rate 40m;";

// Programs are started with their output thrown away.
pid_t Start(const std::vector<std::string>& args) {
    return platform::StartSilenced(args);
}

int Wait(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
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
}

// Exit status 0 means the game was started.
double RunInstaller(const fs::path& headless, const fs::path& target) {
    const auto start = std::chrono::steady_clock::now();
    const int status = Wait(Start({headless.string(), "--install-to", target.string()}));
    const double took = Seconds(start);
    // The game writes its mark on its own time; wait for it a little, untimed.
    for (int i = 0; i < 50 && status == 0 && !fs::exists(target / "played.txt"); ++i) usleep(100 * 1000);
    if (status != 0 || !fs::exists(target / "played.txt")) {
        std::fprintf(stderr, "morvane-headless failed (status %d)\n", status);
        std::exit(1);
    }
    return took;
}

double RunPipeline(const Hosts& hosts, const fs::path& certs, const fs::path& target) {
    fs::create_directories(target);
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
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> running;
    for (const auto& fetch : fetches) running.push_back(Start(fetch));
    bool ok = true;
    for (pid_t pid : running) ok = Wait(pid) == 0 && ok;
    ok = ok && Wait(Start({"7zz", "x", "-y", "-o" + target.string(), (target / "morvane.7z").string()})) == 0;
    const double took = Seconds(start);
    if (!ok || !fs::exists(target / "play.exe")) {
        std::fprintf(stderr, "the curl + 7zz pipeline failed\n");
        std::exit(1);
    }
    return took;
}

// Every file the pipeline unpacked or fetched is installed with the same size.
void ExpectSameGame(const fs::path& piped, const fs::path& installed) {
    for (const auto& e : fs::recursive_directory_iterator(piped)) {
        if (!e.is_regular_file() || e.path().filename() == "morvane.7z") continue;
        const fs::path other = installed / fs::relative(e.path(), piped);
        std::error_code ec;
        if (fs::file_size(other, ec) != e.file_size()) {
            std::fprintf(stderr, "installed game differs at %s\n", other.c_str());
            std::exit(1);
        }
    }
}

void Measure(const fs::path& site, const fs::path& certs, const fs::path& work, int rounds, bool limited) {
    const Hosts hosts = StartHosts(site, certs, limited);
    PointInstallerAt(hosts, certs, work / "home");
    std::error_code ec;
    const fs::path headless =
        fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin" / "morvane-headless";
    const char* label = limited ? "40 MB/s per connection" : "unlimited";
    std::vector<double> installer, pipeline;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool ours = (turn == 0) == (round % 2 == 0);
            const fs::path target = work / (ours ? "installed" : "piped");
            fs::remove_all(target);
            sync();
            (ours ? installer : pipeline)
                .push_back(ours ? RunInstaller(headless, target) : RunPipeline(hosts, certs, target));
        }
        ExpectSameGame(work / "piped", work / "installed");
        std::printf("%s, round %d: morvane-headless %.2f s | curl + 7zz %.2f s\n", label, round + 1, installer.back(),
                    pipeline.back());
        std::fflush(stdout);
    }
    fs::remove_all(work / "installed");
    fs::remove_all(work / "piped");
    const double ratio = Median(installer) / Median(pipeline);
    std::printf("%s, median: morvane-headless %.2f s | curl + 7zz %.2f s | time ratio %.3f (goal <= %s)\n", label,
                Median(installer), Median(pipeline), ratio, limited ? "0.9" : "0.8");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: install_bench SITE CERTS WORK ROUNDS\n");
        return 2;
    }
    const fs::path site = fs::absolute(argv[1]), certs = fs::absolute(argv[2]), work = fs::absolute(argv[3]);
    const int rounds = std::clamp(std::atoi(argv[4]), 1, kMaxRounds);
    fs::create_directories(work);
    Measure(site, certs, work, rounds, false);
    Measure(site, certs, work, rounds, true);
    return 0;
}
