// Whether play.exe can start, asked before finishing, and the launch's own result: on real files,
// with a stand-in wine on PATH where wine is needed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/support/temp_dir.h"
#include "workflow/game_launch.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// PATH set to `folder` only, for one test: no real wine can be found.
class ScopedPath {
public:
    explicit ScopedPath(const fs::path& folder) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", folder.c_str(), 1);
    }
    ~ScopedPath() { setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

const std::string kWindowsHead("MZ\x90\0\3\0\0\0\4\0\0\0", 12);

void WriteProgram(const fs::path& file, const std::string& bytes, fs::perms perms = fs::perms::owner_all) {
    WriteFile(file, bytes);
    fs::permissions(file, perms);
}

// /bin/true with its ELF machine field changed to another processor's.
std::string ForeignElf() {
    std::string bytes = ReadFile("/bin/true");
    const std::uint16_t other =
        bytes.size() > 19 && static_cast<unsigned char>(bytes[18]) == 183 ? 62 : 183;  // x86-64 / AArch64
    bytes[18] = static_cast<char>(other & 0xff);
    bytes[19] = static_cast<char>(other >> 8);
    return bytes;
}

// Each kind of play.exe: "" when it can start, else a sentence holding every fragment listed.
TEST(GameStartProblem, NamesWhatIsMissingOrWhatToInstall) {
    TempDir dir;
    const fs::path bin = dir / "bin", wineBin = dir / "winebin";
    fs::create_directories(bin);
    fs::create_directories(wineBin);
    WriteProgram(wineBin / "wine", "#!/bin/sh\nexit 0\n");
    WriteProgram(bin / "wine", "#!/bin/sh\nexit 0\n", fs::perms::owner_read);  // not executable: no wine

    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const fs::path* path;
        std::vector<std::string> fragments;  // empty: it can start
    } cases[] = {
        {"missing", [](const fs::path&) {}, &bin, {"play.exe is missing"}},
        {"a folder", [](const fs::path& f) { fs::create_directories(f / "play.exe"); }, &bin, {"is not a file"}},
        {"windows, no wine",
         [](const fs::path& f) { WriteProgram(f / "play.exe", kWindowsHead); },
         &bin,
         {"Windows program", "wine is not installed", "apt install wine"}},
        {"windows, wine",
         [](const fs::path& f) { WriteProgram(f / "play.exe", kWindowsHead, fs::perms::owner_read); },
         &wineBin,
         {}},
        {"script", [](const fs::path& f) { WriteProgram(f / "play.exe", "#!/bin/sh\nexit 0\n"); }, &bin, {}},
        {"script, not executable",
         [](const fs::path& f) { WriteProgram(f / "play.exe", "#!/bin/sh\nexit 0\n", fs::perms::owner_read); },
         &bin,
         {"not marked executable"}},
        {"script, interpreter missing",
         [](const fs::path& f) { WriteProgram(f / "play.exe", "#! /opt/no-such/lua5 -x\nprint()\n"); },
         &bin,
         {"a script for /opt/no-such/lua5", "not installed"}},
        {"text",
         [](const fs::path& f) { WriteProgram(f / "play.exe", "just text\n"); },
         &bin,
         {"not a program this system can run"}},
        {"empty",
         [](const fs::path& f) { WriteProgram(f / "play.exe", ""); },
         &bin,
         {"not a program this system can run"}},
        {"native program", [](const fs::path& f) { WriteProgram(f / "play.exe", ReadFile("/bin/true")); }, &bin, {}},
        {"another processor",
         [](const fs::path& f) { WriteProgram(f / "play.exe", ForeignElf()); },
         &bin,
         {"for another processor"}},
    };
    for (const auto& c : cases) {
        const fs::path install = dir / c.name;
        fs::create_directories(install);
        c.make(install);
        ScopedPath path(*c.path);
        const std::string problem = workflow::GameStartProblem(install.string() + "/");
        if (c.fragments.empty()) {
            EXPECT_EQ(problem, "") << c.name;
            continue;
        }
        EXPECT_EQ(problem.rfind("The game cannot be started: " + (install / "play.exe").string() + " ", 0), 0u)
            << c.name << ": " << problem;
        for (const std::string& fragment : c.fragments) {
            EXPECT_NE(problem.find(fragment), std::string::npos) << c.name << ": " << problem;
        }
    }
}

// The launch reports what exec said: a file the kernel cannot run is a failure with its reason,
// not a started game.
TEST(GameLaunchResult, ExecFailuresAreReported) {
    TempDir dir;
    const fs::path empty = dir / "empty";
    fs::create_directories(empty);
    ScopedPath path(empty);
    const struct {
        const char* name;
        std::string bytes;
        const char* fragment;
    } cases[] = {
        {"text", "just text\n", "is not a program this system can run"},
        {"windows", kWindowsHead, "is a Windows program and wine is not installed"},
        {"interpreter missing", "#!/opt/no-such/lua5\n", "could not be started (No such file or directory)"},
    };
    for (const auto& c : cases) {
        const fs::path install = dir / c.name;
        fs::create_directories(install);
        WriteProgram(install / "play.exe", c.bytes);
        std::string error;
        EXPECT_EQ(workflow::LaunchGame(install.string(), &error), -1) << c.name;
        EXPECT_NE(error.find(c.fragment), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find((install / "play.exe").string()), std::string::npos) << error;
    }
    std::string error;
    EXPECT_EQ(workflow::LaunchGame((dir / "missing").string(), &error), -1);
    EXPECT_NE(error.find("could not be started"), std::string::npos) << error;
}

// A Windows play.exe goes through wine; a wine that cannot run is the launch's failure too.
TEST(GameLaunchResult, AWindowsProgramStartsThroughWineAndABrokenWineIsReported) {
    TempDir dir;
    const fs::path install = dir / "Orvandel Online", bin = dir / "bin", record = dir / "wine-record.txt";
    fs::create_directories(install);
    fs::create_directories(bin);
    WriteProgram(install / "play.exe", kWindowsHead, fs::perms::owner_read | fs::perms::owner_write);
    // The launch is waited for below, so the record is whole once the child has ended.
    WriteProgram(bin / "wine",
                 "#!/bin/sh\npwd > '" + record.string() + "'\necho \"$1\" >> '" + record.string() + "'\n");
    ScopedPath path(bin);
    ASSERT_EQ(workflow::GameStartProblem(install.string()), "");
    std::string error;
    const pid_t pid = workflow::LaunchGame(install.string() + "/", &error);
    ASSERT_GT(pid, 0) << error;
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(record), install.string() + "\n" + (install / "play.exe").string() + "\n");

    WriteProgram(bin / "wine", "not a script\n");
    EXPECT_EQ(workflow::LaunchGame(install.string(), &error), -1);
    EXPECT_NE(error.find((bin / "wine").string() + " could not start " + (install / "play.exe").string()),
              std::string::npos)
        << error;
}

}  // namespace
