// The install folder as the runner finds and guards it: one installer per folder, a manifest read
// strictly, no relative folder, the install remembered for the maintenance commands.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "platform/ini_file.h"
#include "tests/e2e_headless/install_fixture.h"
#include "tests/support/child_process.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The runner's exit status when another process holds the folder's lock; both the maintenance
// commands and a second install are expected to end with it.
constexpr int kExitFolderInUse = 5;

// A run of the runner with its peak memory, which RunProgram does not keep.
struct MeasuredRun {
    // Set from the child's status, or to 128 plus the signal number when it was killed by a
    // signal, matching the shell's convention.
    int exitCode = -1;  // -2: stopped after the limit
    // ru_maxrss as wait4 reports it for this one child; on Linux the unit is KiB. It stays 0 when
    // the run is stopped at the limit.
    long maxResidentKiB = 0;
    std::string output;
};

class Folder : public InstallFixture {
protected:
    // Every test in this fixture sees MORVANE_MOUNTS as /dev/null, so no mount table is read,
    // unless the test sets it again itself.
    void SetUp() override {
        InstallFixture::SetUp();
        setenv("MORVANE_MOUNTS", "/dev/null", 1);
    }
    void TearDown() override {
        // Unset before the base teardown so the variable cannot reach tests of other fixtures in
        // the same process.
        unsetenv("MORVANE_MOUNTS");
        InstallFixture::TearDown();
    }
    // A fatal assertion here only leaves this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    void Install() {
        StartHosts(DemoSite());
        RunResult run = RunInstaller(install_.string(), seconds(120));
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    // With the trailing slash, the way the runner names the folder in its messages; install_
    // itself is passed without it.
    std::string Folder_() const { return install_.string() + "/"; }
    fs::path ManifestPath() const { return install_ / "tmp_download/install_manifest.txt"; }
    std::string Proposed() const { return (home_ / "Games/Halvorn/Orvandel Online/").string(); }
    std::string Marked() const {
        return platform::IniRead((home_ / ".config/Brightfen/registry.ini").string(), "Brightfen", "Morvane", "<none>");
    }

    // morvane-headless `args` to its end (bounded), with the peak memory the kernel counted.
    MeasuredRun Measure(const std::vector<std::string>& args, seconds limit) {
        const fs::path out = dir_.path() / "measured.out";
        // The child gets its own copy of this descriptor when started, so the parent's copy is
        // closed right after.
        int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> command{(testsupport::BuildDir() / "bin/morvane-headless").string()};
        command.insert(command.end(), args.begin(), args.end());
        pid_t pid = testsupport::StartChild(command, -1, outFd);
        ::close(outFd);
        MeasuredRun run;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            rusage usage{};
            // wait4 with WNOHANG is used instead of WaitChild because only wait4 returns the
            // child's resource usage; the loop polls every 20 ms.
            pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
            if (done == pid) {
                run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                run.maxResidentKiB = usage.ru_maxrss;
                break;
            }
            // Past the deadline the child is stopped and reaped by StopChild, so no resource usage
            // is recorded.
            if (std::chrono::steady_clock::now() > deadline) {
                testsupport::StopChild(pid, seconds(5));
                run.exitCode = -2;
                break;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        run.output = testsupport::ReadFile(out);
        return run;
    }
};

// Holds the folder's lock the way another installer would (its own open file, flock).
class OtherInstaller {
public:
    // LOCK_NB keeps the constructor from blocking: held_ is false if tmp_download does not exist
    // yet or the lock is taken. flock locks belong to the open file description, so this lock
    // conflicts with the runner's own open of the same file.
    OtherInstaller(const fs::path& install, int how) {
        fd_ = ::open((install / "tmp_download/install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        held_ = fd_ >= 0 && ::flock(fd_, how | LOCK_NB) == 0;
    }
    // Closing the descriptor releases the lock, so each case's lock ends with its loop iteration.
    ~OtherInstaller() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

TEST_F(Folder, AMaintenanceCommandOnAFolderInUseEndsAtOnceAndTouchesNothing) {
    ASSERT_NO_FATAL_FAILURE(Install());
    const std::string manifest = testsupport::ReadFile(ManifestPath());
    struct Case {
        int lock;  // what the other installer holds
        std::string command;
        int exitCode;
    };
    // A check may run beside another check, never beside a writer; an uninstall beside nothing.
    const std::vector<Case> cases{
        {LOCK_EX, "--verify", kExitFolderInUse},
        {LOCK_EX, "--uninstall", kExitFolderInUse},
        {LOCK_SH, "--uninstall", kExitFolderInUse},
        {LOCK_SH, "--verify", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + (c.lock == LOCK_EX ? " beside a writer" : " beside a check"));
        OtherInstaller other(install_, c.lock);
        // Needs Install() to have created tmp_download; otherwise the open fails.
        ASSERT_TRUE(other.held());
        RunResult run = RunHeadless({c.command, install_.string()}, seconds(30));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        if (c.exitCode == kExitFolderInUse) {
            // The whole output must be this one line, and it must come within 5 s, so the runner
            // refuses before any other work.
            EXPECT_EQ(run.output, "Another installer is using " + Folder_() + ".\n");
            EXPECT_LT(run.duration, seconds(5));
        } else {
            EXPECT_NE(run.output.find("the game is whole."), std::string::npos) << run.output;
        }
        // The refused command, and the check beside a check, must leave the manifest byte for byte
        // as installed.
        EXPECT_EQ(testsupport::ReadFile(ManifestPath()), manifest);
        ExpectGameFilesAndPackages();
    }
    // Once the other has gone, the same uninstall goes through.
    RunResult run = RunHeadless({"--uninstall", install_.string()}, seconds(30));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(fs::exists(install_ / "tmp_download"));
    EXPECT_FALSE(fs::exists(install_ / "art.vpk"));
}

TEST_F(Folder, ASecondInstallerOnTheSameFolderEndsAtOnceAndTheFirstFinishes) {
    StartHosts(DemoSite());
    // The first one slowed down so it is surely still at work when the second starts.
    setenv("MORVANE_MAX_RATE", "512K", 1);
    RunResult second;
    RunResult first = RunInstaller(install_.string(), seconds(180), [&] {
        // The exitCode guard starts the second installer only once; it waits until the first has
        // created its lock file. Returning false lets the first run to its end.
        if (second.exitCode != -1 || !fs::exists(install_ / "tmp_download/install.lock")) return false;
        second = RunProgram("morvane-headless", {"--install-to", install_.string()}, seconds(30));
        return false;
    });
    // Unset at once so the rate limit does not slow later runs.
    unsetenv("MORVANE_MAX_RATE");
    EXPECT_EQ(second.exitCode, kExitFolderInUse) << second.output;
    EXPECT_NE(second.output.find("Another installer is using " + Folder_()), std::string::npos) << second.output;
    EXPECT_LT(second.duration, seconds(10));
    EXPECT_EQ(first.exitCode, 0) << first.output;
    ExpectGameFilesAndPackages();
}

TEST_F(Folder, ADamagedManifestIsSaidSoAndNothingIsCheckedRepairedOrRemovedByIt) {
    ASSERT_NO_FATAL_FAILURE(Install());
    const std::string good = testsupport::ReadFile(ManifestPath());
    std::mt19937 random(23);
    std::string noise(4096, '\0');
    // The fixed seed gives the same 4096 noise bytes on every run.
    for (char& c : noise) c = static_cast<char>(random());
    const std::size_t secondLine = good.find('\n') + 1;
    // Everything from the first "file\t" line on; substr(4) below drops its "file" so that line
    // becomes "fi le" followed by its original tab-separated fields.
    const std::string fileLine = good.substr(good.find("\nfile\t") + 1);
    struct Case {
        const char* what;
        std::string text;
        std::string said;
    };
    const std::vector<Case> cases{
        {"random bytes after a good first line", good.substr(0, secondLine) + noise, "is damaged (line "},
        {"cut in the middle of a line", good.substr(0, good.size() - 5), "cut off in the middle of a line)"},
        {"a line stepping out of the folder", good + "file\t1\t0644\t1.0\t00000000\t../../elsewhere\n",
         "a bad file line)"},
        {"a file line made garbage", good.substr(0, good.find("\nfile\t") + 1) + "fi le" + fileLine.substr(4),
         "not a manifest line)"},
    };
    const fs::path entry = home_ / "Desktop/Orvandel Online.desktop";
    ASSERT_TRUE(fs::exists(entry));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFile(ManifestPath(), c.text);
        // Each of the three commands must refuse the same way: exit 2, the damage and its cause,
        // and the advice to install again.
        for (const char* command : {"--verify", "--repair", "--uninstall"}) {
            RunResult run = RunHeadless({command, install_.string()}, seconds(60));
            EXPECT_EQ(run.exitCode, 2) << command << "\n" << run.output;
            EXPECT_NE(run.output.find("The install manifest in " + Folder_() + " is damaged"), std::string::npos)
                << command << "\n"
                << run.output;
            EXPECT_NE(run.output.find(c.said), std::string::npos) << command << "\n" << run.output;
            // What to do about it.
            EXPECT_NE(run.output.find("Install the game again into this folder (morvane-headless --install-to \"" +
                                      Folder_() + "\")"),
                      std::string::npos)
                << run.output;
            // No command may report the game as whole from a manifest it could not read.
            EXPECT_EQ(run.output.find("whole"), std::string::npos) << command << "\n" << run.output;
        }
        // Afterwards nothing was removed or changed: game files, packages, the desktop entry and
        // the settings store entry.
        ExpectGameFilesAndPackages();
        EXPECT_TRUE(fs::exists(entry));
        EXPECT_EQ(Marked(), Proposed());
    }
}

TEST_F(Folder, AHugeManifestIsReadAsAStreamOrRefusedWithoutTakingMemory) {
    ASSERT_NO_FATAL_FAILURE(Install());
    const std::string good = testsupport::ReadFile(ManifestPath());
    // 2,000,000 well-formed lines of a later kind: over the size bound, refused before parsing.
    const std::string line = "note\t" + std::string(70, 'n') + "\n";
    {
        std::string block;
        for (int i = 0; i < 10000; ++i) block += line;
        testsupport::WriteFile(ManifestPath(), good);
        // Appending block by block keeps the test from building the 152 MB text in its own memory.
        int fd = ::open(ManifestPath().c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < 200; ++i) ASSERT_EQ(::write(fd, block.data(), block.size()), ssize_t(block.size()));
        ::close(fd);
    }
    ASSERT_GT(fs::file_size(ManifestPath()), 2 * (64u << 20));
    const auto begin = std::chrono::steady_clock::now();
    MeasuredRun huge = Measure({"--verify", install_.string()}, seconds(60));
    EXPECT_EQ(huge.exitCode, 2) << huge.output;
    EXPECT_NE(huge.output.find("is damaged (larger than 64 MiB)"), std::string::npos) << huge.output;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, seconds(10));
    // The refusal must come from the size alone: the runner's peak stays under 64 MiB, less than
    // half the file.
    EXPECT_LT(huge.maxResidentKiB, 64 * 1024) << "KiB";

    // The first 600,000 of those lines (45 MB) stay under the bound: the check goes through,
    // holding no copy of the file (read whole, it would need the text at least once, and more).
    fs::resize_file(ManifestPath(), good.size() + 600000 * line.size());
    const std::uintmax_t size = fs::file_size(ManifestPath());
    MeasuredRun large = Measure({"--verify", install_.string()}, seconds(120));
    EXPECT_EQ(large.exitCode, 0) << large.output;
    EXPECT_NE(large.output.find("the game is whole."), std::string::npos) << large.output;
    // The peak in bytes must stay under half the file's size, about 22.8 MB here.
    EXPECT_LT(static_cast<std::uintmax_t>(large.maxResidentKiB) * 1024, size / 2)
        << large.maxResidentKiB << " KiB for a manifest of " << size << " bytes";
}

TEST_F(Folder, WithNoQualifyingDiskTheHomeStandsInWithTheFiveGigabyteRule) {
    // No mount table at all, and a root on ZFS (no block device): no disk qualifies.
    const fs::path zfs = dir_.path() / "zfs-mounts";
    testsupport::WriteFile(zfs, "rpool/ROOT/debian / zfs rw,relatime,xattr,noacl 0 0\n"
                                "rpool/home /home zfs rw,relatime,xattr,noacl 0 0\n");
    StartHosts(DemoSite());
    struct statvfs st {};
    ASSERT_EQ(::statvfs(home_.c_str(), &st), 0);
    // 5 × 2^30 = 5,368,709,120 bytes available to an unprivileged user on the home's file system;
    // below that the runner is expected to exit with 4.
    const bool room = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize) >= 5.0 * (1ull << 30);
    for (const std::string& mounts : {std::string("/dev/null"), zfs.string()}) {
        SCOPED_TRACE(mounts);
        setenv("MORVANE_MOUNTS", mounts.c_str(), 1);
        // Without arguments the runner chooses the folder itself and prints it after "Install to:
        // ".
        RunResult run = RunProgram("morvane-headless", {}, seconds(120));
        EXPECT_NE(run.output.find("Install to: " + Proposed() + "\n"), std::string::npos) << run.output;
        // The same rule as on any disk: the home's file system must have 5 GB free.
        EXPECT_EQ(run.exitCode, room ? 0 : 4) << run.output;
        if (room) {
            EXPECT_TRUE(fs::exists(fs::path(Proposed()) / "tmp_download/install_manifest.txt"));
            const std::string desktop = testsupport::ReadFile(home_ / "Desktop/Orvandel Online.desktop");
            EXPECT_NE(desktop.find("Path=" + (home_ / "Games/Halvorn/Orvandel Online").string()), std::string::npos)
                << desktop;
        }
        EXPECT_EQ(Marked(), Proposed());
        // Nothing was made relative to where the runner was started.
        EXPECT_FALSE(fs::exists(fs::current_path() / "Games")) << fs::current_path();
        RunResult removed = RunHeadless({"--uninstall", Proposed()}, seconds(60));
        // Without room nothing was installed, so the uninstall finds no install and ends with 2.
        EXPECT_EQ(removed.exitCode, room ? 0 : 2) << removed.output;
    }
}

TEST_F(Folder, TheMaintenanceCommandsFindTheFolderInstalledNotTheOneProposed) {
    ASSERT_NO_FATAL_FAILURE(Install());
    // The settings store keeps the folder proposed at start-up; the install went elsewhere.
    EXPECT_EQ(Marked(), Proposed());
    const fs::path record = home_ / ".local/state/morvane/installed";
    // The record holds the installed folder with its trailing slash and a newline, apart from the
    // settings store.
    EXPECT_EQ(testsupport::ReadFile(record), Folder_() + "\n");

    RunResult verify = RunHeadless({"--verify"}, seconds(60));
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
    EXPECT_NE(verify.output.find("of version 1.0.3: the game is whole."), std::string::npos) << verify.output;
    fs::remove(install_ / "art.vpk");
    // Without a folder argument the verify still reads the recorded folder: the missing package
    // gives exit 1.
    verify = RunHeadless({"--verify"}, seconds(60));
    EXPECT_EQ(verify.exitCode, 1) << verify.output;
    EXPECT_NE(verify.output.find("art.vpk (package): missing"), std::string::npos) << verify.output;
    EXPECT_EQ(Marked(), Proposed());

    RunResult removed = RunHeadless({"--uninstall"}, seconds(60));
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_NE(removed.output.find("from " + Folder_()), std::string::npos) << removed.output;
    EXPECT_FALSE(fs::exists(install_ / "tmp_download"));
    EXPECT_FALSE(fs::exists(install_ / "data.vpk"));
    // The uninstall deletes the record too, so the following verify finds no install and exits
    // with 2.
    EXPECT_FALSE(fs::exists(record));
    // Nothing is recorded any more, and the proposed folder holds no install.
    RunResult after = RunHeadless({"--verify"}, seconds(30));
    EXPECT_EQ(after.exitCode, 2) << after.output;
}

}  // namespace
}  // namespace e2e
