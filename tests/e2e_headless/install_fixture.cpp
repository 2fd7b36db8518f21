/*
 * Sets up end-to-end installer tests and reads back what they did. It builds the demo site once,
 * edits what the hosts serve, starts three publisher hosts sharing one events log, and exports
 * environment variables that point the runner at them. It then runs the runner or another build
 * program as a child under a time limit and reads the results from the output file, the status ini
 * and the events log. SetUp must run first, since StartHosts and PointAtClosedPorts put their
 * environment under its home folder, and children inherit whatever environment is set before they
 * start.
 */
#include "tests/e2e_headless/install_fixture.h"

#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <sstream>
#include <cstdlib>
#include <thread>

#include "platform/ini_file.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_port.h"

namespace e2e {

const fs::path& DemoSite() {
    static testsupport::TempDir* dir = new testsupport::TempDir();  // lives for the test program
    // The lambda runs only on the first call. If it throws, the static stays uninitialised, so the
    // next call runs mkdemo again.
    static fs::path site = [] {
        fs::path s = dir->path() / "site";
        const pid_t pid = testsupport::StartChild(
            {(testsupport::BuildDir() / "bin/morvane-publisher").string(), "mkdemo", s.string(), "1.0.3"});
        const std::optional<int> status = testsupport::WaitChild(pid, std::chrono::minutes(5));
        if (!status) testsupport::StopChild(pid, std::chrono::seconds(5));
        // A timed-out child gives an empty optional, which also compares unequal to 0, so a hang
        // throws just like a failing exit code.
        if (status != 0) throw std::runtime_error("mkdemo failed");
        return s;
    }();
    return site;
}

void CopySite(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive);
}

void ServeEverywhere(const fs::path& site, const std::string& entry, const std::string& bytes) {
    testsupport::WriteFile(site / "en_my" / entry, bytes);
    testsupport::WriteFile(site / entry, bytes);
}

// A line matches only if it starts with a space, the name and a space. With name "morvane.7z", "
// morvane.7z [1/..." is replaced but " morvane.7z.old ..." is kept. Every line written back ends
// in "\n".
void RewriteListLine(const fs::path& site, const std::string& name, const std::string& line) {
    fs::path list = site / "en_my/1.0.3/checkdownloadlist.dat";
    std::string text = testsupport::ReadFile(list), out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        out += (l.find(" " + name + " ") == 0 ? line : l) + "\n";
    }
    testsupport::WriteFile(list, out);
}

std::string Digest(const fs::path& file) {
    // The publisher's standard output goes to a sibling file named after the input plus ".digest".
    // Only its first line is returned.
    fs::path out = file.string() + ".digest";
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = testsupport::StartChild(
        {(testsupport::BuildDir() / "bin/morvane-publisher").string(), "digest", file.string()}, -1, outFd);
    ::close(outFd);
    const std::optional<int> status = testsupport::WaitChild(pid, std::chrono::minutes(1));
    if (!status) testsupport::StopChild(pid, std::chrono::seconds(5));
    // A timeout counts as -2, which fails the expectation while the test goes on.
    EXPECT_EQ(status.value_or(-2), 0);
    std::string d = testsupport::ReadFile(out);
    return d.substr(0, d.find('\n'));
}

void ServeListedArchive(const fs::path& site, const std::string& bytes) {
    ServeEverywhere(site, "1/morvane.7z", bytes);
    // The archive must be written before Digest reads the en_my copy, so that the listed size and
    // digest describe the new bytes.
    RewriteListLine(site, "morvane.7z",
                    " morvane.7z [1/morvane.7z] [" + std::to_string(bytes.size()) + "] [" +
                        Digest(site / "en_my/1/morvane.7z") + "] [1]");
}

// The primary and secondary serve under /en_my/ and the CDN at the top. For "2/art.vpk" this sums
// /en_my/2/art.vpk on the primary and secondary and /2/art.vpk on the CDN.
int InstallFixture::Requests(const std::string& entry) {
    return primary().RequestCount("/en_my/" + entry) + cdn().RequestCount("/" + entry) +
           secondary().RequestCount("/en_my/" + entry);
}

std::map<std::string, std::string> GameFiles() {
    std::map<std::string, std::string> files;
    fs::path game = DemoSite() / ".build/game";
    for (const auto& e : fs::recursive_directory_iterator(game)) {
        if (e.is_regular_file()) files[fs::relative(e.path(), game).string()] = testsupport::ReadFile(e.path());
    }
    return files;
}

void InstallFixture::SetUp() {
    home_ = dir_.path() / "home";
    install_ = dir_.path() / "Orvandel Games" / "install";
    events_ = dir_.path() / "events.log";
    // The runner gets a desktop and a config folder that already exist below the fake home.
    fs::create_directories(home_ / "Desktop");
    fs::create_directories(home_ / ".config/Brightfen");
}

void InstallFixture::TearDown() {
    // This destroys the three PublisherProcess objects, so the next test starts with no hosts.
    hosts_.clear();
}

void InstallFixture::StartHosts(const fs::path& site, bool primarySlow) {
    // The push order fixes the roles: index 0 is primary(), 1 is cdn(), 2 is secondary(). A second
    // call appends further hosts that the accessors never reach.
    for (int i = 0; i < 3; ++i) {
        hosts_.push_back(std::make_unique<testsupport::PublisherProcess>(
            testsupport::PublisherOptions{site, {}, "server", events_}));
    }
    if (primarySlow) {
        primary().SetFault("/en_my/", "stall=0");  // the probe's request; the files still come
    }
    std::string p1 = std::to_string(primary().httpsPort());
    std::string p2 = std::to_string(cdn().httpsPort());
    std::string p3 = std::to_string(secondary().httpsPort());
    setenv("MORVANE_PRIMARY_HOST", ("127.0.0.1:" + p1).c_str(), 1);
    // The CDN is named "localhost" while the other two hosts use 127.0.0.1.
    setenv("MORVANE_CDN_HOST", ("localhost:" + p2).c_str(), 1);
    setenv("MORVANE_SECONDARY_HOST", ("127.0.0.1:" + p3).c_str(), 1);
    setenv("MORVANE_CDN_FRAGMENT", "localhost", 1);
    setenv("MORVANE_SECONDARY_FRAGMENT", (":" + p3 + "/").c_str(), 1);
    // Reports go to the primary's plain HTTP port, not its HTTPS one.
    setenv("MORVANE_REPORT_HOST", ("127.0.0.1:" + std::to_string(primary().httpPort())).c_str(), 1);
    setenv("MORVANE_EXTRA_CA", testsupport::TestCaFile().c_str(), 1);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    unsetenv("XDG_DATA_HOME");   // the menu entry and the icon go below HOME
    unsetenv("XDG_STATE_HOME");  // and so does the log file
}

std::vector<std::string> InstallFixture::PointAtClosedPorts() {
    std::vector<int> ports;
    // Four different ports, so each host's name in a message is its own.
    for (int tries = 0; ports.size() < 4 && tries < 100; ++tries) {
        const int port = testsupport::FreeLoopbackPort();
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
    }
    if (ports.size() < 4) throw std::runtime_error("no four free loopback ports");
    std::vector<std::string> names = {"127.0.0.1:" + std::to_string(ports[0]), "localhost:" + std::to_string(ports[1]),
                                      "127.0.0.1:" + std::to_string(ports[2])};
    setenv("MORVANE_PRIMARY_HOST", names[0].c_str(), 1);
    setenv("MORVANE_CDN_HOST", names[1].c_str(), 1);
    setenv("MORVANE_SECONDARY_HOST", names[2].c_str(), 1);
    setenv("MORVANE_CDN_FRAGMENT", "localhost", 1);
    setenv("MORVANE_SECONDARY_FRAGMENT", (":" + std::to_string(ports[2]) + "/").c_str(), 1);
    // The fourth port is the report host's. It is not among the returned names.
    setenv("MORVANE_REPORT_HOST", ("127.0.0.1:" + std::to_string(ports[3])).c_str(), 1);
    setenv("MORVANE_EXTRA_CA", testsupport::TestCaFile().c_str(), 1);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_STATE_HOME");
    return names;
}

std::string InstallFixture::OutputSoFar() const {
    // This is the file RunInstaller truncates and the child writes to, so it holds the current
    // run's output only.
    return testsupport::ReadFile(dir_.path() / "headless.out");
}

RunResult InstallFixture::RunInstallerTyping(const std::string& installTo, std::chrono::seconds limit,
                                             const std::function<void(int)>& typing) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Only runners started while this variable is set read the pipe. It is removed again once the
    // run ends.
    setenv("MORVANE_HEADLESS_STDIN", "1", 1);
    std::thread typist;
    // The callback runs right after the child starts. The parent closes its read end there so the
    // child holds the only one, and only then does typing begin.
    RunResult result = RunInstaller(installTo, limit, {}, fds[0], [&] {
        ::close(fds[0]);
        typist = std::thread([&] { typing(fds[1]); });
    });
    unsetenv("MORVANE_HEADLESS_STDIN");
    // The join comes before the write end is closed, so `typing` never writes to a closed
    // descriptor.
    typist.join();
    ::close(fds[1]);
    return result;
}

RunResult InstallFixture::RunInstaller(const std::string& installTo, std::chrono::seconds limit,
                                       const std::function<bool()>& until) {
    return RunInstaller(installTo, limit, until, -1, {});
}

RunResult InstallFixture::RunInstaller(const std::string& installTo, std::chrono::seconds limit,
                                       const std::function<bool()>& until, int inputFd,
                                       const std::function<void()>& started) {
    fs::path out = dir_.path() / "headless.out";
    int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = testsupport::StartChild(
        {(testsupport::BuildDir() / "bin/morvane-headless").string(), "--install-to", installTo}, inputFd, outFd);
    // The runner's pid is kept so that an `until` callback can signal it, as the interrupt tests
    // do.
    child_ = pid;
    ::close(outFd);
    if (started) started();
    RunResult result;
    const auto begin = std::chrono::steady_clock::now();
    auto deadline = begin + limit;
    for (;;) {
        // Threads are sampled before each 200 ms wait. A run that ends within its first wait gets
        // only one sample.
        result.maxThreads = std::max(result.maxThreads, ThreadCount(pid));
        if (std::optional<int> code = testsupport::WaitChild(pid, std::chrono::milliseconds(200))) {
            result.exitCode = *code;
            break;
        }
        // `until` is consulted only after a wait in which the child did not exit. Stopping the
        // child, for the deadline or for `until`, both report -2.
        if (std::chrono::steady_clock::now() > deadline || (until && until())) {
            testsupport::StopChild(pid, std::chrono::seconds(5));
            result.exitCode = -2;
            break;
        }
    }
    result.duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    result.output = testsupport::ReadFile(out);
    // Reports run on threads of their own: give the last ones a moment to land.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return result;
}

RunResult InstallFixture::RunProgram(const std::string& program, const std::vector<std::string>& args,
                                     std::chrono::seconds limit) {
    // This writes to a file separate from headless.out, so OutputSoFar never shows a tool's
    // output.
    fs::path out = dir_.path() / "tool.out";
    int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> command{(testsupport::BuildDir() / "bin" / program).string()};
    command.insert(command.end(), args.begin(), args.end());
    pid_t pid = testsupport::StartChild(command, -1, outFd);
    ::close(outFd);
    RunResult result;
    const auto begin = std::chrono::steady_clock::now();
    // This is one wait for the whole limit: there is no thread sampling and no early stop.
    if (std::optional<int> code = testsupport::WaitChild(pid, limit)) {
        result.exitCode = *code;
    } else {
        testsupport::StopChild(pid, std::chrono::seconds(5));
        result.exitCode = -2;
    }
    result.duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    result.output = testsupport::ReadFile(out);
    return result;
}

int ThreadCount(pid_t pid) {
    std::string status = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find("\nThreads:");
    // The offset 9 is the length of "\nThreads:". atoi skips the tab that follows. A status
    // without that key gives 0.
    return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + 9);
}

namespace {

// The string value of a JSON member in a report body ("" when absent).
std::string Member(const std::string& body, const std::string& name) {
    // Only string values written with no space around the colon match. {"errortype":"11"} gives
    // "11", while {"errortype": 11} gives "".
    std::string key = "\"" + name + "\":\"";
    std::size_t at = body.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    // The value ends at the next quote, escaped or not.
    return body.substr(at, body.find('"', at) - at);
}

std::vector<std::string> Members(const fs::path& log, const std::string& name) {
    std::vector<std::string> values;
    for (const auto& e : testsupport::ReadEventLog(log)) {
        std::string v = Member(e.body, name);
        // Reports lacking the member and reports with an empty value are both skipped, so the list
        // keeps only non-empty values in log order.
        if (!v.empty()) values.push_back(v);
    }
    return values;
}

}  // namespace

std::vector<std::string> InstallFixture::EventIds() const {
    return Members(events_, "EventID");
}

std::vector<std::string> InstallFixture::ChannelIds() const {
    return Members(events_, "channelid");
}

std::vector<std::string> InstallFixture::ErrorTypes() const {
    return Members(events_, "errortype");
}

void InstallFixture::ExpectGameFilesAndPackages() const {
    for (const auto& [path, bytes] : GameFiles()) {
        // The game writes played.txt when it runs, so it cannot match the archive's copy.
        if (path == "played.txt") continue;
        EXPECT_EQ(testsupport::ReadFile(install_ / path), bytes) << path;
    }
    for (const char* package : {"art.vpk", "data.vpk"}) {
        // Packages are compared with the demo site's folder "2", even when a test serves a copied
        // site.
        EXPECT_EQ(testsupport::ReadFile(install_ / package), testsupport::ReadFile(DemoSite() / "2" / package));
    }
}

std::string InstallFixture::Status(const std::string& section, const std::string& key) const {
    return platform::IniRead((install_ / "tmp_download/downinfo.ini").string(), section, key, "<none>");
}

}  // namespace e2e
