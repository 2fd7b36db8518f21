#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/publisher_process.h"
#include "tests/support/temp_dir.h"

namespace e2e {

namespace fs = std::filesystem;

// The demo game, made once per test program by `morvane-publisher mkdemo`.
const fs::path& DemoSite();

// Copies the demo site so a test can change what the hosts serve.
void CopySite(const fs::path& from, const fs::path& to);
// Puts `bytes` at `entry` ("1/morvane.7z") in both layouts of a site: under en_my/ for the
// primary and secondary hosts and at the top for the CDN, so whichever host the probe picks
// serves the same thing.
void ServeEverywhere(const fs::path& site, const std::string& entry, const std::string& bytes);

struct RunResult {
    int exitCode = -1;  // -2: still running when the test gave up and stopped it
    std::string output;
    int maxThreads = 0;  // the most threads the runner had at any of the 200 ms samples
    std::chrono::milliseconds duration{0};
};

// Threads of a running process (/proc/PID/status), 0 when it is gone.
int ThreadCount(pid_t pid);

// Replaces the line of `name` ("morvane.7z") in a site's package list with `line`.
void RewriteListLine(const fs::path& site, const std::string& name, const std::string& line);
// FileDigest of a file in hexadecimal, as `morvane-publisher digest` prints it.
std::string Digest(const fs::path& file);
// Serves `bytes` as the game archive everywhere, listed with their size and digest.
void ServeListedArchive(const fs::path& site, const std::string& bytes);

// One install: three publisher hosts (primary, CDN, secondary) serving a site, a home folder with
// a desktop and a settings-store key, and morvane-headless pointed at all of it.
class InstallFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the three hosts; with `primarySlow` the primary never answers the probe.
    void StartHosts(const fs::path& site, bool primarySlow = false);
    // Points the three hosts (and the report host) at loopback ports nothing listens on: every
    // connection is refused. Their host names, primary, CDN, secondary.
    std::vector<std::string> PointAtClosedPorts();
    // GETs of a package entry ("1/morvane.7z") over all three hosts.
    int Requests(const std::string& entry);
    // Runs the installer until it ends or `limit` passes (then it is stopped: exitCode -2).
    // `until` (when given) is checked every 200 ms: true stops the run early.
    RunResult RunInstaller(const std::string& installTo, std::chrono::seconds limit,
                           const std::function<bool()>& until = {});
    // The same with a pipe on the runner's standard input: `typing(fd)` runs on its own thread
    // while the installer works and may write lines (Enter pauses and continues).
    RunResult RunInstallerTyping(const std::string& installTo, std::chrono::seconds limit,
                                 const std::function<void(int)>& typing);
    // Runs bin/`program` `args...` of the build to its end (stopped after `limit`: exitCode -2).
    RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, std::chrono::seconds limit);
    RunResult RunHeadless(const std::vector<std::string>& args, std::chrono::seconds limit) {
        return RunProgram("morvane-headless", args, limit);
    }
    // What the runner has printed so far.
    std::string OutputSoFar() const;

    // EventIDs of the analytics log, in order, and the errortype values of the Error events.
    std::vector<std::string> EventIds() const;
    std::vector<std::string> ErrorTypes() const;
    // The "channelid" of every report that carries one, in order.
    std::vector<std::string> ChannelIds() const;
    std::string Status(const std::string& section, const std::string& key) const;
    // The installed game files (but played.txt) equal the archive's and both packages the site's.
    void ExpectGameFilesAndPackages() const;

    testsupport::PublisherProcess& primary() { return *hosts_[0]; }
    testsupport::PublisherProcess& cdn() { return *hosts_[1]; }
    testsupport::PublisherProcess& secondary() { return *hosts_[2]; }

    RunResult RunInstaller(const std::string& installTo, std::chrono::seconds limit, const std::function<bool()>& until,
                           int inputFd, const std::function<void()>& started);

    testsupport::TempDir dir_;
    pid_t child_ = -1;  // the runner of the current RunInstaller, while it runs
    fs::path home_;
    fs::path install_;
    fs::path events_;
    std::vector<std::unique_ptr<testsupport::PublisherProcess>> hosts_;
};

// The files of the demo game as the archive holds them: relative path -> bytes.
std::map<std::string, std::string> GameFiles();

}  // namespace e2e
