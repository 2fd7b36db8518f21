// Fetches, from a loopback nginx HTTPS host, only the parts of ARCHIVE that extracting ENTRY reads,
// extracts ENTRY from them, checks it against EXPECTED and prints the bytes fetched against the
// archive's size. Usage: repair_bench ARCHIVE ENTRY EXPECTED WORK
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "extract/extract7z.h"
#include "tests/down/nginx_server.h"
#include "workflow/archive_parts.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened reads as empty.
std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `morvane-publisher make-certs CERTS` in a forked child and returns its exit status: 127
// when the exec failed, -1 when fork or wait failed or the child did not exit normally.
int MakeCerts(const fs::path& publisher, const fs::path& certs) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl(publisher.c_str(), publisher.c_str(), "make-certs", certs.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: repair_bench ARCHIVE ENTRY EXPECTED WORK\n");
        return 2;
    }
    const fs::path archive = fs::absolute(argv[1]), expected = argv[3], work = fs::absolute(argv[4]);
    const std::string entry = argv[2];
    const fs::path certs = work / "certs", out = work / "out", parts = work / "archive.parts";
    // Clears the earlier run's output so that an entry left over from it cannot pass the
    // comparison below.
    fs::remove_all(out);
    fs::create_directories(work);
    std::error_code ec;
    // The publisher is taken from the bin folder beside this program's own folder (BUILD/bin).
    const fs::path publisher =
        fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin" / "morvane-publisher";
    // Certificates are made once in WORK and reused by later runs.
    if (!fs::exists(certs / "ca.pem") && MakeCerts(publisher, certs) != 0) {
        std::fprintf(stderr, "cannot make certificates with %s\n", publisher.c_str());
        return 1;
    }
    setenv("MORVANE_EXTRA_CA", (certs / "ca.pem").c_str(), 1);
    // The host serves the archive's folder with no rate limit, so the archive's URL is its file
    // name at the root.
    downtest::NginxServer server(
        downtest::NginxOptions{archive.parent_path(), certs / "server.pem", certs / "server.key", ""});
    const std::uint64_t size = fs::file_size(archive);

    // The clock is read three times so that fetching the parts and extracting from them are timed
    // apart.
    const auto start = std::chrono::steady_clock::now();
    const workflow::ArchiveParts fetched =
        workflow::FetchArchiveParts(server.Url("/" + archive.filename().string()), size, {entry}, {}, parts, {});
    const auto got = std::chrono::steady_clock::now();
    if (fetched.outcome != workflow::ArchiveParts::Outcome::kFetched) {
        std::fprintf(stderr, "the parts were not fetched: %s\n", fetched.reason.c_str());
        return 1;
    }
    // Only ENTRY is extracted, from the parts file rather than the full archive.
    const std::set<std::string> only{entry};
    extract::ExtractFailure failure;
    const int result = extract::Extract7zEntries(out.c_str(), parts.c_str(), nullptr, &only, &failure);
    const auto done = std::chrono::steady_clock::now();
    // The parts file is removed before the check, so WORK does not keep it whether or not the
    // entry comes out right.
    fs::remove(parts);
    if (result != 0 || Read(out / entry) != Read(expected)) {
        std::fprintf(stderr, "the entry did not come out right (%d): %s\n", result, failure.reason.c_str());
        return 1;
    }
    const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    std::printf("archive %llu bytes, fetched %llu bytes (%.2f%%) for %s; fetch and count %.1f s, extract %.1f s\n",
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(fetched.fetched),
                100.0 * static_cast<double>(fetched.fetched) / static_cast<double>(size), entry.c_str(),
                seconds(got - start), seconds(done - got));
    // Counts the requests the host received for the archive's path.
    std::printf("requests: %zu\n", server.Requests("/" + archive.filename().string()).size());
    return 0;
}
